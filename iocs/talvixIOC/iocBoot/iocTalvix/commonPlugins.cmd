# The usual areaDetector plug-ins behind one Talvix GS camera, and autosave's set-up: st.cmd
# includes it after TalvixGSConfig, from the IOC's boot directory. Record prefixes and port names
# are those of ADCore's commonPlugins screen, so that screen shows them.
#
# Macros (epicsEnvSet them before the include):
#   PREFIX       prefix of every record, for example "BL1:TVX:"
#   PORT         the camera's port, the first argument of TalvixGSConfig
#   QSIZE        queue size of every plug-in, in arrays
#   XSIZE        sensor width  (2560), for the profiles of the statistics plug-ins
#   YSIZE        sensor height (2160)
#   NCHANS       points of the statistics time series
#   NELEMENTS    elements of the image waveform: XSIZE * YSIZE for full frames
#   MAX_THREADS  threads of the plug-ins that can run several (default 5)
# EPICS_DB_INCLUDE_PATH must hold $(ADCORE)/db.
#
# ADCore's templates start every plug-in disabled; the two that viewers read, image1 and Pva1,
# start enabled here. Autosave then brings back whatever was enabled or disabled before.

# Standard arrays: the frames as a waveform for Channel Access viewers. The camera delivers UInt16.
NDStdArraysConfigure("Image1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDStdArrays.template", "P=$(PREFIX),R=image1:,PORT=Image1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),TYPE=Int16,FTVL=USHORT,NELEMENTS=$(NELEMENTS),ENABLED=1")

# The frames over PV Access as NTNDArrays, named $(PREFIX)Pva1:Image, for viewers on other
# machines.
NDPvaConfigure("PVA1", $(QSIZE), 0, "$(PORT)", 0, "$(PREFIX)Pva1:Image", 0, 0, 0, 0)
dbLoadRecords("NDPva.template", "P=$(PREFIX),R=Pva1:,PORT=PVA1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),ENABLED=1")
startPVAServer

# Two regions of interest.
NDROIConfigure("ROI1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDROI.template", "P=$(PREFIX),R=ROI1:,PORT=ROI1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
NDROIConfigure("ROI2", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDROI.template", "P=$(PREFIX),R=ROI2:,PORT=ROI2,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")

# Statistics of the whole frame and of each region, each with its time series (the statistics
# plug-in publishes the series on its address 1, for the port named after it with _TS).
NDStatsConfigure("STATS1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDStats.template", "P=$(PREFIX),R=Stats1:,PORT=STATS1,ADDR=0,TIMEOUT=1,HIST_SIZE=256,XSIZE=$(XSIZE),YSIZE=$(YSIZE),NCHANS=$(NCHANS),NDARRAY_PORT=$(PORT)")
NDTimeSeriesConfigure("STATS1_TS", $(QSIZE), 0, "STATS1", 1, 23)
dbLoadRecords("NDTimeSeries.template", "P=$(PREFIX),R=Stats1:TS:,PORT=STATS1_TS,ADDR=0,TIMEOUT=1,NDARRAY_PORT=STATS1,NDARRAY_ADDR=1,NCHANS=$(NCHANS),ENABLED=1")
NDStatsConfigure("STATS2", $(QSIZE), 0, "ROI1", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDStats.template", "P=$(PREFIX),R=Stats2:,PORT=STATS2,ADDR=0,TIMEOUT=1,HIST_SIZE=256,XSIZE=$(XSIZE),YSIZE=$(YSIZE),NCHANS=$(NCHANS),NDARRAY_PORT=ROI1")
NDTimeSeriesConfigure("STATS2_TS", $(QSIZE), 0, "STATS2", 1, 23)
dbLoadRecords("NDTimeSeries.template", "P=$(PREFIX),R=Stats2:TS:,PORT=STATS2_TS,ADDR=0,TIMEOUT=1,NDARRAY_PORT=STATS2,NDARRAY_ADDR=1,NCHANS=$(NCHANS),ENABLED=1")
NDStatsConfigure("STATS3", $(QSIZE), 0, "ROI2", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDStats.template", "P=$(PREFIX),R=Stats3:,PORT=STATS3,ADDR=0,TIMEOUT=1,HIST_SIZE=256,XSIZE=$(XSIZE),YSIZE=$(YSIZE),NCHANS=$(NCHANS),NDARRAY_PORT=ROI2")
NDTimeSeriesConfigure("STATS3_TS", $(QSIZE), 0, "STATS3", 1, 23)
dbLoadRecords("NDTimeSeries.template", "P=$(PREFIX),R=Stats3:TS:,PORT=STATS3_TS,ADDR=0,TIMEOUT=1,NDARRAY_PORT=STATS3,NDARRAY_ADDR=1,NCHANS=$(NCHANS),ENABLED=1")

# File writers: TIFF and HDF5.
NDFileTIFFConfigure("FileTIFF1", $(QSIZE), 0, "$(PORT)", 0)
dbLoadRecords("NDFileTIFF.template", "P=$(PREFIX),R=TIFF1:,PORT=FileTIFF1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
NDFileHDF5Configure("FileHDF1", $(QSIZE), 0, "$(PORT)", 0)
dbLoadRecords("NDFileHDF5.template", "P=$(PREFIX),R=HDF1:,PORT=FileHDF1,ADDR=0,TIMEOUT=1,XMLSIZE=2048,NDARRAY_PORT=$(PORT)")

# Autosave: the directories of every request file that auto_settings.req includes, directly or
# through ADCore's (NDStats_settings.req includes calc's sseq_settings.req, which calc keeps in
# calcApp/Db); st.cmd adds the camera's. Settings are saved in autosave/ of this directory and
# restored from there before record initialisation (pass 0) and after it (pass 1, arrays).
set_requestfile_path("./")
set_requestfile_path("$(ADCORE)/db")
set_requestfile_path("$(CALC)/calcApp/Db")
set_requestfile_path("$(BUSY)/busyApp/Db")
set_requestfile_path("$(AUTOSAVE)/asApp/Db")
set_savefile_path("./autosave")
set_pass0_restoreFile("auto_settings.sav")
set_pass1_restoreFile("auto_settings.sav")
save_restoreSet_status_prefix("$(PREFIX)")
dbLoadRecords("$(AUTOSAVE)/db/save_restoreStatus.db", "P=$(PREFIX)")

# Room for the callbacks of many I/O Intr records at full frame rate.
callbackSetQueueSize(5000)
