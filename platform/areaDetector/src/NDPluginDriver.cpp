/*
 * Base of plugins that receive arrays from another port and process them. The attachment calls
 * driverCallback() for an array; it is then processed at once under the port lock in blocking
 * mode, or pushed to a queue whose worker calls processQueued(). Both ways meet in processArray(),
 * which updates the parameters, calls the derived class's processCallbacks() and publishes the
 * results. Writes to the port and address parameters attach the plugin anew. The port lock guards
 * the parameters, and attachmentMutex guards the attachment.
 */
#include "NDPluginDriver.h"

#include <string.h>

#include <chrono>
#include <string>

#include "NDArrayAttachment.h"
#include "NDArrayQueue.h"

namespace {

const char* const driverName = "NDPluginDriver";

}  // namespace

NDPluginDriver::NDPluginDriver(const char* portName, int queueSize, int blockingCallbacks,
                               const char* NDArrayPort, int NDArrayAddr, int maxAddr,
                               int maxBuffers, size_t maxMemory, int interfaceMask,
                               int interruptMask, int asynFlags, int autoConnect, int priority,
                               int stackSize)
    : asynNDArrayDriver(portName, maxAddr, maxBuffers, maxMemory, interfaceMask, interruptMask,
                        asynFlags, autoConnect, priority, stackSize),
      enableCallbacks(false),
      blockingCallbacks(blockingCallbacks != 0),
      droppedArrays(0) {
    const struct {
        const char* drvInfo;
        asynParamType type;
        int* index;
    } params[] = {
        {NDPluginDriverArrayPortString, asynParamOctet, &NDPluginDriverArrayPort},
        {NDPluginDriverArrayAddrString, asynParamInt32, &NDPluginDriverArrayAddr},
        {NDPluginDriverPluginTypeString, asynParamOctet, &NDPluginDriverPluginType},
        {NDPluginDriverEnableCallbacksString, asynParamInt32, &NDPluginDriverEnableCallbacks},
        {NDPluginDriverBlockingCallbacksString, asynParamInt32, &NDPluginDriverBlockingCallbacks},
        {NDPluginDriverQueueSizeString, asynParamInt32, &NDPluginDriverQueueSize},
        {NDPluginDriverQueueFreeString, asynParamInt32, &NDPluginDriverQueueFree},
        {NDPluginDriverDroppedArraysString, asynParamInt32, &NDPluginDriverDroppedArrays},
        {NDPluginDriverExecutionTimeString, asynParamFloat64, &NDPluginDriverExecutionTime},
    };
    // createParam() fills in the index members, so this loop must precede any use of them below.
    for (const auto& param : params) {
        createParam(param.drvInfo, param.type, param.index);
    }
    // Keeps the parameter in step with the queue, whose capacity is at least 1 as well.
    if (queueSize < 1) {
        queueSize = 1;
    }
    setStringParam(NDPluginDriverArrayPort, NDArrayPort ? NDArrayPort : "");
    setIntegerParam(NDPluginDriverArrayAddr, NDArrayAddr);
    setStringParam(NDPluginDriverPluginType, "");
    setIntegerParam(NDPluginDriverBlockingCallbacks, blockingCallbacks != 0);
    setIntegerParam(NDPluginDriverQueueSize, queueSize);
    setIntegerParam(NDPluginDriverQueueFree, queueSize);
    setIntegerParam(NDPluginDriverDroppedArrays, 0);
    setDoubleParam(NDPluginDriverExecutionTime, 0.0);

    // Must exist before the attachment, since an arriving array may be pushed to it.
    queue = std::make_unique<NDArrayQueue>(
        std::string(portName) + "_Plugin", static_cast<unsigned int>(priority),
        static_cast<unsigned int>(stackSize), static_cast<size_t>(queueSize),
        [this](NDArray* pArray) { processQueued(pArray); });

    /* Safe before the derived class is complete: callbacks are disabled until a client enables
       them. */
    lock();
    // connectToArrayPort() releases the port lock and takes it again, so it has to be held on
    // entry.
    connectToArrayPort();
    unlock();
}

NDPluginDriver::~NDPluginDriver() {
    stopArrayCallbacks();
}

// Detaches first so that the source adds nothing more, then lets the queue finish and joins its
// worker. Call it without the port lock: the worker needs that lock in processQueued(), and the
// join would otherwise never end. A derived class calls it in its own destructor, and the base
// destructor calls it again.
void NDPluginDriver::stopArrayCallbacks() {
    {
        std::lock_guard<std::mutex> guard(attachmentMutex);
        attachment.reset();
    }
    queue->stop();
}

// Drops any present attachment and makes a new one from the port and address parameters. An empty
// port name just detaches and succeeds; an unknown port or a refused attachment leaves the plugin
// detached and returns asynError. The caller must hold the port lock, but may find parameters
// changed afterwards, as the lock is given up in between.
asynStatus NDPluginDriver::connectToArrayPort() {
    static const char* functionName = "connectToArrayPort";
    std::string sourceName;
    int addr = 0;
    getStringParam(NDPluginDriverArrayPort, sourceName);
    getIntegerParam(NDPluginDriverArrayAddr, &addr);

    asynStatus status = asynSuccess;
    // Blocking callbacks take the port lock in driverCallback(), so it is not held while the
    // attachment is exchanged. attachmentMutex keeps two such exchanges apart meanwhile.
    unlock();
    {
        std::lock_guard<std::mutex> guard(attachmentMutex);
        attachment.reset();
        if (!sourceName.empty()) {
            asynPortDriver* source =
                static_cast<asynPortDriver*>(findAsynPortDriver(sourceName.c_str()));
            if (source) {
                attachment = std::make_unique<NDArrayAttachment>(
                    source, addr, [this](NDArray* pArray) { driverCallback(pArray); });
            }
            // An attachment object can exist without being attached; it is discarded so that a
            // non-null pointer means a working connection.
            if (!attachment || !attachment->attached()) {
                attachment.reset();
                status = asynError;
            }
        }
    }
    lock();
    if (status != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: port=%s cannot attach to the arrays of port %s address %d\n", driverName,
                  functionName, portName, sourceName.c_str(), addr);
    }
    return status;
}

// Called by the attachment, without the port lock held by this class. In blocking mode the caller
// waits until processing is done, and no extra reference is taken. Otherwise push() takes its own
// reference, so the caller may release the array at once. When the queue is full the new array is
// dropped and counted, while the queued ones keep their places.
void NDPluginDriver::driverCallback(NDArray* pArray) {
    if (!pArray || !enableCallbacks) {
        return;
    }
    if (blockingCallbacks) {
        lock();
        processArray(pArray);
        unlock();
    } else if (!queue->push(pArray)) {
        ++droppedArrays;
    }
}

// Runs on the queue's worker thread, which releases the queue's reference after this returns.
void NDPluginDriver::processQueued(NDArray* pArray) {
    lock();
    processArray(pArray);
    unlock();
}

// Requires the port lock. The parameters are set before processCallbacks(), so a derived class
// finds those of the current array, and clients get the set in one go at the end, unless the
// derived class publishes earlier.
void NDPluginDriver::processArray(NDArray* pArray) {
    const auto start = std::chrono::steady_clock::now();
    int counter = 0;
    getIntegerParam(NDArrayCounter, &counter);
    setIntegerParam(NDArrayCounter, counter + 1);

    NDArrayInfo_t info;
    pArray->getInfo(&info);
    const int sizeParams[] = {NDArraySizeX, NDArraySizeY, NDArraySizeZ};
    for (int dim = 0; dim < 3; ++dim) {
        // Dimensions that the array lacks are set to 0 so that no size of an earlier array
        // lingers: 1024 by 512 gives X 1024, Y 512, Z 0.
        setIntegerParam(sizeParams[dim],
                        dim < pArray->ndims ? static_cast<int>(pArray->dims[dim].size) : 0);
    }
    setIntegerParam(NDArraySize, static_cast<int>(info.totalBytes));
    setIntegerParam(NDNDimensions, pArray->ndims);
    setIntegerParam(NDDataType, pArray->dataType);
    setIntegerParam(NDColorMode, info.colorMode);
    setIntegerParam(NDUniqueId, pArray->uniqueId);
    setDoubleParam(NDTimeStamp, pArray->timeStamp);
    setIntegerParam(NDEpicsTSSec, static_cast<int>(pArray->epicsTS.secPastEpoch));
    setIntegerParam(NDEpicsTSNsec, static_cast<int>(pArray->epicsTS.nsec));

    processCallbacks(pArray);

    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // In milliseconds, covering the parameter updates and processCallbacks(), but not the time
    // spent in the queue or waiting for the lock.
    setDoubleParam(NDPluginDriverExecutionTime, elapsed.count());
    setQueueParams();
    callParamCallbacks();
}

// Copies the live queue state into the parameters without publishing it, which is left to the
// caller.
void NDPluginDriver::setQueueParams() {
    setIntegerParam(NDPluginDriverQueueFree, static_cast<int>(queue->freeSlots()));
    setIntegerParam(NDPluginDriverDroppedArrays, droppedArrays);
}

asynStatus NDPluginDriver::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    if (!pasynUser) {
        return asynError;
    }
    const int reason = pasynUser->reason;
    // Corrected before the base class stores it, so that a request for 0 reads back as 1, the
    // capacity really used.
    if (reason == NDPluginDriverQueueSize && value < 1) {
        value = 1;
    }
    asynStatus status = asynNDArrayDriver::writeInt32(pasynUser, value);
    if (status != asynSuccess) {
        return status;
    }
    // The members mirror parameters that driverCallback() needs without taking the port lock. They
    // change only after the base class has accepted the write.
    if (reason == NDPluginDriverEnableCallbacks) {
        enableCallbacks = value != 0;
    } else if (reason == NDPluginDriverBlockingCallbacks) {
        blockingCallbacks = value != 0;
    } else if (reason == NDPluginDriverQueueSize) {
        queue->setCapacity(static_cast<size_t>(value));
        setQueueParams();
        status = callParamCallbacks();
    } else if (reason == NDPluginDriverDroppedArrays) {
        // Lets a client reset the count, for example to 0; counting goes on from the written
        // value.
        droppedArrays = value;
    } else if (reason == NDPluginDriverArrayAddr) {
        status = connectToArrayPort();
    }
    return status;
}

asynStatus NDPluginDriver::readInt32(asynUser* pasynUser, epicsInt32* value) {
    if (pasynUser && (pasynUser->reason == NDPluginDriverQueueFree ||
                      pasynUser->reason == NDPluginDriverDroppedArrays)) {
        // Arrays can be queued or dropped without the parameters being updated, so they are
        // refreshed before the read.
        setQueueParams();
    }
    return asynNDArrayDriver::readInt32(pasynUser, value);
}

asynStatus NDPluginDriver::writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                      size_t* nActual) {
    asynStatus status = asynNDArrayDriver::writeOctet(pasynUser, value, maxChars, nActual);
    if (status == asynSuccess && pasynUser->reason == NDPluginDriverArrayPort) {
        // The base class has stored the new name by now, and connectToArrayPort() reads it back
        // from the parameter.
        status = connectToArrayPort();
    }
    return status;
}

// Replaces pArrays[0] with a copy from the plugin's own pool. The old copy is released first, so
// the pool can reuse it, and after a failure pArrays[0] is null instead of holding an outdated
// array. Needs the port lock, like the other users of pArrays.
asynStatus NDPluginDriver::keepLastArray(NDArray* pArray) {
    if (pArrays[0]) {
        pArrays[0]->release();
        pArrays[0] = nullptr;
    }
    // Also keeps the loop below within sizes[].
    if (pArray->ndims < 1 || pArray->ndims > ND_ARRAY_MAX_DIMS) {
        return asynError;
    }
    size_t sizes[ND_ARRAY_MAX_DIMS];
    for (int dim = 0; dim < pArray->ndims; ++dim) {
        sizes[dim] = pArray->dims[dim].size;
    }
    NDArray* pCopy = pNDArrayPool->alloc(pArray->ndims, sizes, pArray->dataType, 0, nullptr);
    if (!pCopy) {
        return asynError;
    }
    NDArrayInfo_t info;
    pArray->getInfo(&info);
    // alloc() was given only the sizes; this carries over the rest of each dimension's
    // description.
    memcpy(pCopy->dims, pArray->dims, sizeof(pCopy->dims));
    pCopy->uniqueId = pArray->uniqueId;
    pCopy->timeStamp = pArray->timeStamp;
    pCopy->epicsTS = pArray->epicsTS;
    // An array from the pool may be a reused one, and the list copy leaves attributes in place
    // that the source lacks, so old ones must go first.
    pCopy->pAttributeList->clear();
    pArray->pAttributeList->copy(pCopy->pAttributeList);
    if (pArray->pData && pCopy->pData) {
        // The smaller of the two sizes limits the copy, so it stays within the new buffer.
        memcpy(pCopy->pData, pArray->pData,
               info.totalBytes < pCopy->dataSize ? info.totalBytes : pCopy->dataSize);
    }
    pArrays[0] = pCopy;
    return asynSuccess;
}
