/*
 * Makes NDStdArraysConfigure callable from the IOC shell: the registrar hands iocsh a command
 * description and a callback that unpacks the parsed arguments in the same order.
 */
#include "NDStdArrays.h"
#include "epicsExport.h"
#include "iocsh.h"

namespace {

const iocshArg portNameArg = {"portName", iocshArgString};
const iocshArg queueSizeArg = {"frame queue size", iocshArgInt};
const iocshArg blockingCallbacksArg = {"blocking callbacks", iocshArgInt};
const iocshArg arrayPortArg = {"NDArrayPort", iocshArgString};
const iocshArg arrayAddrArg = {"NDArrayAddr", iocshArgInt};
const iocshArg maxBuffersArg = {"maxBuffers", iocshArgInt};
const iocshArg maxMemoryArg = {"maxMemory", iocshArgInt};
const iocshArg priorityArg = {"priority", iocshArgInt};
const iocshArg stackSizeArg = {"stackSize", iocshArgInt};
const iocshArg maxThreadsArg = {"maxThreads", iocshArgInt};
// The position here decides the index in args[] below, and the count must match the 10 in
// configureFuncDef.
const iocshArg* const configureArgs[] = {
    &portNameArg,   &queueSizeArg, &blockingCallbacksArg, &arrayPortArg, &arrayAddrArg,
    &maxBuffersArg, &maxMemoryArg, &priorityArg,          &stackSizeArg, &maxThreadsArg};
const iocshFuncDef configureFuncDef = {"NDStdArraysConfigure", 10, configureArgs, nullptr};

void configureCallFunc(const iocshArgBuf* args) {
    // maxMemory arrives as a signed int, so zero or a negative value becomes 0; a plain cast would
    // turn -1 into the largest size_t.
    NDStdArraysConfigure(args[0].sval, args[1].ival, args[2].ival, args[3].sval, args[4].ival,
                         args[5].ival, args[6].ival > 0 ? static_cast<size_t>(args[6].ival) : 0,
                         args[7].ival, args[8].ival, args[9].ival);
}

}  // namespace

extern "C" {

void NDStdArraysRegister(void) {
    iocshRegister(&configureFuncDef, configureCallFunc);
}

epicsExportRegistrar(NDStdArraysRegister);
}
