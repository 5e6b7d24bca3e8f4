/*
 * Makes NDFileTIFFConfigure callable from the IOC shell. The registrar exported at the end
 * registers the command's description together with a function that unpacks the shell's arguments.
 */
#include "NDFileTIFF.h"
#include "epicsExport.h"
#include "iocsh.h"

namespace {

const iocshArg portNameArg = {"portName", iocshArgString};
const iocshArg queueSizeArg = {"frame queue size", iocshArgInt};
const iocshArg blockingCallbacksArg = {"blocking callbacks", iocshArgInt};
const iocshArg arrayPortArg = {"NDArrayPort", iocshArgString};
const iocshArg arrayAddrArg = {"NDArrayAddr", iocshArgInt};
const iocshArg priorityArg = {"priority", iocshArgInt};
const iocshArg stackSizeArg = {"stackSize", iocshArgInt};
// The position here is the index in configureCallFunc(), and the count in configureFuncDef must
// match; change all three together.
const iocshArg* const configureArgs[] = {&portNameArg,  &queueSizeArg, &blockingCallbacksArg,
                                         &arrayPortArg, &arrayAddrArg, &priorityArg,
                                         &stackSizeArg};
const iocshFuncDef configureFuncDef = {"NDFileTIFFConfigure", 7, configureArgs, nullptr};

// The shell has already converted each argument to the type declared above, so sval or ival must
// agree with it.
void configureCallFunc(const iocshArgBuf* args) {
    NDFileTIFFConfigure(args[0].sval, args[1].ival, args[2].ival, args[3].sval, args[4].ival,
                        args[5].ival, args[6].ival);
}

}  // namespace

extern "C" {

void NDFileTIFFRegister(void) {
    iocshRegister(&configureFuncDef, configureCallFunc);
}

epicsExportRegistrar(NDFileTIFFRegister);
}
