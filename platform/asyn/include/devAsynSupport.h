#ifndef INC_devAsynSupport_H
#define INC_devAsynSupport_H

/* Registers the asyn device supports of the record layer: DTYP asynInt32, asynFloat64,
   asynOctetRead and asynOctetWrite, with links "@asyn(PORT,ADDR,TIMEOUT)DRVINFO" (ADDR and
   TIMEOUT may be left out). The IOC registrar. */
extern "C" void devAsynRegister(void);

#endif
