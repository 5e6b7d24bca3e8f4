# EPICS build of the driver library, the simulator, the database, the demo IOC and the site's IOC.
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure
DIRS += driver
driver_DEPEND_DIRS = configure
ifeq ($(TALVIX_SDK),SIM)
DIRS += sim
sim_DEPEND_DIRS = configure
driver_DEPEND_DIRS += sim
endif
DIRS += Db
Db_DEPEND_DIRS = configure
DIRS += app
app_DEPEND_DIRS = driver
DIRS += iocBoot
iocBoot_DEPEND_DIRS = app
# The site's IOC, where the installation has what it needs (configure/CONFIG).
ifeq ($(TALVIX_IOC_LACKS),)
DIRS += iocs
iocs_DEPEND_DIRS = driver Db
else
$(info iocs/talvixIOC not built: the installation lacks $(TALVIX_IOC_LACKS) (it needs CALC, AUTOSAVE and ADCore with HDF5 and PVA))
endif

include $(TOP)/configure/RULES_TOP
