# Example start-up of a site's IOC with one Talvix GS camera, the usual plug-ins and autosave.
# The IOC application is the site's own: its database definition includes TalvixSupport.dbd,
# NDPluginSupport.dbd, NDFileTIFF.dbd, NDFileHDF5.dbd, busySupport.dbd, calcSupport.dbd and
# asSupport.dbd (autosave), and its configure/RELEASE names TALVIX (this module), ADCORE, ASYN,
# BUSY, CALC and AUTOSAVE, so that envPaths defines them. Copy this file, commonPlugins.cmd,
# commonPlugin_settings.req and auto_settings.req into the IOC's boot directory, replace siteIoc
# by the application's name and adapt the names and sizes below.

< envPaths
cd "$(TOP)"
dbLoadDatabase("dbd/siteIoc.dbd")
siteIoc_registerRecordDeviceDriver(pdbbase)
cd "$(TOP)/iocBoot/$(IOC)"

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

# Port name, board number, board frame buffers, maxBuffers, maxMemory.
TalvixGSConfig("$(PORT)", 0, 4, 0, 0)
dbLoadRecords("talvixGS.template", "P=$(PREFIX),R=cam1:,PORT=$(PORT),ADDR=0,TIMEOUT=1")

< commonPlugins.cmd

iocInit()

# Saves the settings every 30 s once autosave is set up in commonPlugins.cmd.
#create_monitor_set("auto_settings.req", 30, "P=$(PREFIX)")
