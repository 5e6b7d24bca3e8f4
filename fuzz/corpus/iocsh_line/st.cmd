#!../../bin/linux-x86_64/talvixIoc
# Demo IOC of one Talvix GS camera with a TIFF file writer and an array plug-in.
# Needs TOP (the top of this tree) and EPICS_DB_INCLUDE_PATH (the directories of talvixGS.template
# and of the areaDetector templates) in the environment; talvixIoc sets both when they are unset.

epicsEnvSet("PREFIX", "TVX:")
epicsEnvSet("PORT", "TVX1")
epicsEnvSet("DEMO_DIR", "$(TOP)/build/demo/")

# Port name, board number, board frame buffers, maxBuffers, maxMemory (priority and stack size
# left to the framework's defaults).
TalvixGSConfig("$(PORT)", 0, 4, 0, 0)
dbLoadRecords("talvixGS.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

NDFileTIFFConfigure("TIFF1", 20, 0, "$(PORT)", 0, 0, 0)
dbLoadRecords("NDFileTIFF.template", "P=$(PREFIX),R=TIFF1:,PORT=TIFF1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
NDStdArraysConfigure("Image1", 5, 0, "$(PORT)", 0, 0, 0, 0, 0, 1)
dbLoadRecords("NDStdArrays.template", "P=$(PREFIX),R=image1:,PORT=Image1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),ENABLED=1")

iocInit()

# The TIFF plug-in writes every published frame to $(DEMO_DIR)talvix_001.tif.
dbpf $(PREFIX)TIFF1:FilePath "$(DEMO_DIR)"
dbpf $(PREFIX)TIFF1:FileName "talvix"
dbpf $(PREFIX)TIFF1:FileNumber 1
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
