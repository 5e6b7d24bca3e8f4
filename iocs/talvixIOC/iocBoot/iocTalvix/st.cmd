#!../../bin/linux-x86_64/talvixApp
# A site's IOC with one Talvix GS camera: ADCore's usual plug-ins (commonPlugins.cmd), TIFF and
# HDF5 files, the frames over PV Access, and autosave, which brings every setting back after a
# restart. Run it from this directory: ./st.cmd. envPaths, which the build makes, defines TOP and
# the modules of configure/RELEASE (TALVIX, ADCORE, CALC, BUSY, AUTOSAVE, ...).

< envPaths

dbLoadDatabase("$(TOP)/dbd/talvixApp.dbd")
talvixApp_registerRecordDeviceDriver(pdbbase)

epicsEnvSet("PREFIX", "BL1:TVX:")
epicsEnvSet("PORT", "TVX1")
epicsEnvSet("QSIZE", "20")
epicsEnvSet("XSIZE", "2560")
epicsEnvSet("YSIZE", "2160")
epicsEnvSet("NCHANS", "2048")
epicsEnvSet("NELEMENTS", "5529600")
epicsEnvSet("EPICS_DB_INCLUDE_PATH", "$(TALVIX)/db:$(ADCORE)/db")
# One full UInt16 frame of image1:ArrayData over Channel Access.
epicsEnvSet("EPICS_CA_MAX_ARRAY_BYTES", "12000000")

# Port name, board number, board frame buffers, maxBuffers, maxMemory. 16 frame buffers on the
# board hold 160 ms of full frames at 100 frames/s for the grabber's copy thread to take them out.
TalvixGSConfig("$(PORT)", 0, 16, 0, 0)
dbLoadRecords("talvixGS.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

< commonPlugins.cmd
# The camera's request file, talvixGS_settings.req: timebases restored before the counts
# expressed in them.
set_requestfile_path("$(TALVIX)/db")

iocInit()

# Saves the settings of auto_settings.req to autosave/auto_settings.sav every 30 s when one has
# changed.
create_monitor_set("auto_settings.req", 30, "P=$(PREFIX)")
