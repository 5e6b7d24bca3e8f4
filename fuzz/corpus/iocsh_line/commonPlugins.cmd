# The usual areaDetector plug-ins behind one Talvix GS camera, for a site's IOC built against
# ADCore: st_site.cmd includes it after TalvixGSConfig, from the IOC's boot directory. Record
# prefixes and port names are those of ADCore's commonPlugins screen, so that screen shows them.
#
# Macros (epicsEnvSet them before the include):
#   PREFIX      prefix of every record, for example "BL1:TVX:"
#   PORT        the camera's port, the first argument of TalvixGSConfig
#   QSIZE       queue size of every plug-in, in arrays
#   XSIZE       sensor width  (2560), for the profiles of the statistics plug-ins
#   YSIZE       sensor height (2160)
#   NCHANS      points of the statistics time series
#   NELEMENTS   elements of the image waveform: XSIZE * YSIZE for full frames
#
# Modules beyond ADCore: NDStats.template holds sseq records (CALC), the HDF5 writer needs ADCore
# built with HDF5, and the autosave section needs AUTOSAVE. Leave out what the IOC does not have.

# Standard arrays: the frames as a waveform for image viewers. The camera delivers UInt16.
NDStdArraysConfigure("Image1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, 1)
dbLoadRecords("NDStdArrays.template", "P=$(PREFIX),R=image1:,PORT=Image1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT),TYPE=Int16,FTVL=USHORT,NELEMENTS=$(NELEMENTS)")

# Two regions of interest.
NDROIConfigure("ROI1", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDROI.template", "P=$(PREFIX),R=ROI1:,PORT=ROI1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
NDROIConfigure("ROI2", $(QSIZE), 0, "$(PORT)", 0, 0, 0, 0, 0, $(MAX_THREADS=5))
dbLoadRecords("NDROI.template", "P=$(PREFIX),R=ROI2:,PORT=ROI2,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")

# Statistics of the whole frame and of each region, each with its time series.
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

# File writers: TIFF, and HDF5 where ADCore was built with it.
NDFileTIFFConfigure("FileTIFF1", $(QSIZE), 0, "$(PORT)", 0)
dbLoadRecords("NDFileTIFF.template", "P=$(PREFIX),R=TIFF1:,PORT=FileTIFF1,ADDR=0,TIMEOUT=1,NDARRAY_PORT=$(PORT)")
NDFileHDF5Configure("FileHDF1", $(QSIZE), 0, "$(PORT)", 0)
dbLoadRecords("NDFileHDF5.template", "P=$(PREFIX),R=HDF1:,PORT=FileHDF1,ADDR=0,TIMEOUT=1,XMLSIZE=2048,NDARRAY_PORT=$(PORT)")

# Autosave: where the request files are and what is restored at start-up. The IOC built in this
# tree has no autosave, so these lines are commented; a site IOC with AUTOSAVE uncomments them
# and, after iocInit, starts saving with
#   create_monitor_set("auto_settings.req", 30, "P=$(PREFIX)")
# auto_settings.req names talvixGS_settings.req (the camera: timebases restored before the counts
# expressed in them) and commonPlugin_settings.req (these plug-ins).
#set_requestfile_path("./")
#set_requestfile_path("$(TALVIX)/db")
#set_requestfile_path("$(ADCORE)/db")
#set_requestfile_path("$(AUTOSAVE)/db")
#set_savefile_path("./autosave")
#set_pass0_restoreFile("auto_settings.sav")
#set_pass1_restoreFile("auto_settings.sav")
#save_restoreSet_status_prefix("$(PREFIX)")
#dbLoadRecords("$(AUTOSAVE)/db/save_restoreStatus.db", "P=$(PREFIX)")
