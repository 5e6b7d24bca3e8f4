/*
 * Implements a plugin that does no processing of its own: each array handed to processCallbacks
 * goes to keepLastArray, and a configure function creates the port.
 */
#include "NDStdArrays.h"

#include "errlog.h"

NDStdArrays::NDStdArrays(const char* portName, int queueSize, int blockingCallbacks,
                         const char* NDArrayPort, int NDArrayAddr, int maxBuffers, size_t maxMemory,
                         int priority, int stackSize)
    : NDPluginDriver(portName, queueSize, blockingCallbacks, NDArrayPort, NDArrayAddr, 1,
                     maxBuffers, maxMemory, asynGenericPointerMask, asynGenericPointerMask, 0, 1,
                     priority, stackSize) {
    createParam(NDStdArrayDataString, asynParamGenericPointer, &NDStdArrayData);
    setStringParam(NDPluginDriverPluginType, "NDPluginStdArrays");
}

NDStdArrays::~NDStdArrays() {
    // Called here and not left to a base destructor: once this body has ended, a virtual call to
    // processCallbacks no longer reaches this class.
    stopArrayCallbacks();
}

void NDStdArrays::processCallbacks(NDArray* pArray) {
    // A failure is only traced, since the method has no return value to pass it on.
    if (keepLastArray(pArray) != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: port=%s cannot keep array %d\n",
                  "NDStdArrays", "processCallbacks", portName, pArray->uniqueId);
    }
}

extern "C" int NDStdArraysConfigure(const char* portName, int queueSize, int blockingCallbacks,
                                    const char* NDArrayPort, int NDArrayAddr, int maxBuffers,
                                    size_t maxMemory, int priority, int stackSize,
                                    int /*maxThreads*/) {
    // The null test comes first because the dereference and the lookup need a real string. A name
    // already taken gives asynError and creates no second port.
    if (!portName || !*portName || findAsynPortDriver(portName)) {
        errlogPrintf("NDStdArraysConfigure: port name missing or already in use\n");
        return asynError;
    }
    /* Lives as long as the IOC; the port registry keeps it reachable. */
    new NDStdArrays(portName, queueSize, blockingCallbacks, NDArrayPort, NDArrayAddr, maxBuffers,
                    maxMemory, priority, stackSize);
    return asynSuccess;
}
