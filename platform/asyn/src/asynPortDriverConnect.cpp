/*
 * The default connect and disconnect do no input or output: once getAddress accepts the user, they
 * report the new state to pasynManager and trace it on the flow mask.
 */
#include "asynPortDriver.h"

namespace {

const char* driverName = "asynPortDriver";

}  // namespace

asynStatus asynPortDriver::connect(asynUser* pasynUser) {
    int addr = 0;
    const asynStatus status = getAddress(pasynUser, &addr);
    // A refused address ends the call before the connection state is touched.
    if (status != asynSuccess) {
        return status;
    }
    pasynManager->exceptionConnect(pasynUser);
    asynPrint(pasynUser, ASYN_TRACE_FLOW, "%s:connect:, pasynUser=%p\n", driverName,
              static_cast<void*>(pasynUser));
    return asynSuccess;
}

asynStatus asynPortDriver::disconnect(asynUser* pasynUser) {
    int addr = 0;
    const asynStatus status = getAddress(pasynUser, &addr);
    if (status != asynSuccess) {
        return status;
    }
    pasynManager->exceptionDisconnect(pasynUser);
    asynPrint(pasynUser, ASYN_TRACE_FLOW, "%s:disconnect:, pasynUser=%p\n", driverName,
              static_cast<void*>(pasynUser));
    return asynSuccess;
}
