# EPICS build of the driver library, the simulator, the database and the demo IOC.
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure
DIRS += sim
sim_DEPEND_DIRS = configure
DIRS += driver
driver_DEPEND_DIRS = configure
DIRS += Db
Db_DEPEND_DIRS = configure
DIRS += app
app_DEPEND_DIRS = driver sim
DIRS += iocBoot
iocBoot_DEPEND_DIRS = app

include $(TOP)/configure/RULES_TOP
