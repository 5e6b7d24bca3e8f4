# EPICS build of the driver library, the simulator, the database and the IOC.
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

include $(TOP)/configure/RULES_TOP
