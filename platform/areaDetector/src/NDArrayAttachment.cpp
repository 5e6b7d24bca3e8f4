/*
 * Registers a callback for the NDArrayData parameter of a source port and removes it again. A
 * handle of -1 marks an attachment that never succeeded or has ended, so a repeated detach does
 * nothing.
 */
#include "NDArrayAttachment.h"

#include "asynNDArrayDriver.h"
#include "asynPortDriverTest.h"
#include "errlog.h"

NDArrayAttachment::NDArrayAttachment(asynPortDriver* source, int addr, Target target)
    : source(source), handle(-1) {
    if (!source) {
        return;
    }
    sourceName = source->portName;
    int reason = -1;
    source->lock();
    asynStatus status = source->findParam(NDArrayDataString, &reason);
    source->unlock();
    if (status != asynSuccess) {
        errlogPrintf("NDArrayAttachment: port %s has no %s parameter\n", sourceName.c_str(),
                     NDArrayDataString);
        return;
    }
    handle = asynTest::addGenericPointerListener(
        source, reason, addr, [target](void* pointer) { target(static_cast<NDArray*>(pointer)); });
}

NDArrayAttachment::~NDArrayAttachment() {
    detach();
}

void NDArrayAttachment::detach() {
    // Looking the port up by name avoids using source after that port has been deleted.
    if (handle >= 0 && findAsynPortDriver(sourceName.c_str()) == source) {
        asynTest::removeGenericPointerListener(source, handle);
    }
    handle = -1;
}
