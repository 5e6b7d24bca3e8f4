#!../../bin/linux-x86_64/talvixIoc
# One Talvix GS camera with a TIFF file writer and an array plug-in. Run it from this directory:
# ./st.cmd in the EPICS build, talvixIoc st.cmd with the stand-ins (scripts/demo does). envPaths,
# which the build makes, sets TOP; talvixIoc finds the templates on EPICS_DB_INCLUDE_PATH, which
# it sets to this tree's db/ and ADCore's db/ when the environment does not.

< envPaths

epicsEnvSet("PREFIX", "TVX:")
epicsEnvSet("PORT", "TVX1")
epicsEnvSet("TIFF_DIR", "$(TOP)/build/demo/")
# The full frame of the camera: 2560 x 2160 pixels.
epicsEnvSet("NELEMENTS", "5529600")

# Port name, board number, board frame buffers, maxBuffers, maxMemory (priority and stack size
# left to the framework's defaults).
TalvixGSConfig("$(PORT)", 0, 4, 0, 0)
dbLoadRecords("talvixGS.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

NDFileTIFFConfigure("TIFF1", 20, 0, "$(PORT)", 0, 0, 0)
dbLoadRecords("NDFileTIFF.template", "P=$(PREFIX),R=TIFF1:,PORT=TIFF1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
# image1:ArrayData holds the last frame as 16-bit pixels, up to the full frame.
NDStdArraysConfigure("Image1", 5, 0, "$(PORT)", 0, 0, 0, 0, 0, 1)
dbLoadRecords("NDStdArrays.template", "P=$(PREFIX),R=image1:,PORT=Image1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),TYPE=Int16,FTVL=USHORT,NELEMENTS=$(NELEMENTS),ENABLED=1")

iocInit()

# CreateDirectory -2 makes build/ and demo/ below TOP when they are missing. It goes out before
# the pause: a FilePath write, which asyn queues ahead of it, must find it done.
dbpf $(PREFIX)TIFF1:CreateDirectory -2

# The read-backs asyn sends once after iocInit and the PINI writes reach the records in other
# threads; a write of this script that crosses them may be reordered or, on Acquire, replaced by
# the read-back's value. Let them through first.
epicsThreadSleep 1

# The TIFF plug-in writes every published frame to $(TIFF_DIR)talvix_000.tif (FileNumber is
# the plug-in's 0).
dbpf $(PREFIX)TIFF1:FilePath "$(TIFF_DIR)"
dbpf $(PREFIX)TIFF1:FileName "talvix"
dbpf $(PREFIX)TIFF1:FileTemplate "%s%s_%3.3d.tif"
dbpf $(PREFIX)TIFF1:AutoIncrement No
dbpf $(PREFIX)TIFF1:AutoSave Yes
dbpf $(PREFIX)TIFF1:EnableCallbacks Enable

# Five frames of 10 ms exposure, published as 16-bit pixels.
dbpf $(PREFIX)cam1:DataType UInt16
dbpf $(PREFIX)cam1:AcquireTime 0.01
dbpf $(PREFIX)cam1:ImageMode Multiple
dbpf $(PREFIX)cam1:NumImages 5
dbpf $(PREFIX)cam1:Acquire 1
epicsThreadSleep 1
dbgf $(PREFIX)cam1:ArrayCounter_RBV
dbgf $(PREFIX)cam1:DetectorState_RBV
dbgf $(PREFIX)image1:ArrayCounter_RBV
dbgf $(PREFIX)TIFF1:FullFileName_RBV
dbgf $(PREFIX)TIFF1:WriteStatus
# Temperatures as the monitoring thread last read them (it polls every 20 s).
dbgf $(PREFIX)cam1:TemperatureActual
dbgf $(PREFIX)cam1:TvxCameraTemperature_RBV
dbgf $(PREFIX)cam1:TvxExternalTemperature_RBV
