#ifndef INC_NDPluginDriver_H
#define INC_NDPluginDriver_H

#include <atomic>
#include <memory>
#include <mutex>

#include "asynNDArrayDriver.h"

#define NDPluginDriverArrayPortString "NDARRAY_PORT"
#define NDPluginDriverArrayAddrString "NDARRAY_ADDR"
#define NDPluginDriverPluginTypeString "PLUGIN_TYPE"
#define NDPluginDriverEnableCallbacksString "ENABLE_CALLBACKS"
#define NDPluginDriverBlockingCallbacksString "BLOCKING_CALLBACKS"
#define NDPluginDriverQueueSizeString "QUEUE_SIZE"
#define NDPluginDriverQueueFreeString "QUEUE_FREE"
#define NDPluginDriverDroppedArraysString "DROPPED_ARRAYS"
#define NDPluginDriverExecutionTimeString "EXECUTION_TIME"

class NDArrayAttachment;
class NDArrayQueue;

/* Base of the plug-ins: receives the arrays of the NDArrayData callbacks of NDArrayPort at
   NDArrayAddr and passes each to processCallbacks, in the caller's thread with blocking callbacks,
   otherwise through a bounded queue and a worker thread of its own. Callbacks start disabled. */
class NDPluginDriver : public asynNDArrayDriver {
  public:
    NDPluginDriver(const char* portName, int queueSize, int blockingCallbacks,
                   const char* NDArrayPort, int NDArrayAddr, int maxAddr, int maxBuffers,
                   size_t maxMemory, int interfaceMask, int interruptMask, int asynFlags,
                   int autoConnect, int priority, int stackSize);
    virtual ~NDPluginDriver();

    virtual asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value);
    virtual asynStatus readInt32(asynUser* pasynUser, epicsInt32* value);
    virtual asynStatus writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                  size_t* nActual);

    /* (Re)attaches to the port and address of NDARRAY_PORT and NDARRAY_ADDR. Called with the
       plug-in's lock held; releases it while attaching. */
    asynStatus connectToArrayPort();

  protected:
    /* One array, with the plug-in's lock held, after the array parameters have been set; the
       parameters are published after it returns. */
    virtual void processCallbacks(NDArray* pArray) = 0;

    /* Detaches, processes the arrays still queued and stops the worker. Destructors of the
       classes that implement processCallbacks call it first. */
    void stopArrayCallbacks();

    /* Replaces pArrays[0] with a copy of pArray from this plug-in's own pool. */
    asynStatus keepLastArray(NDArray* pArray);

    int NDPluginDriverArrayPort;
    int NDPluginDriverArrayAddr;
    int NDPluginDriverPluginType;
    int NDPluginDriverEnableCallbacks;
    int NDPluginDriverBlockingCallbacks;
    int NDPluginDriverQueueSize;
    int NDPluginDriverQueueFree;
    int NDPluginDriverDroppedArrays;
    int NDPluginDriverExecutionTime;

  private:
    void driverCallback(NDArray* pArray);
    void processQueued(NDArray* pArray);
    void processArray(NDArray* pArray);
    void setQueueParams();

    std::atomic<bool> enableCallbacks;
    std::atomic<bool> blockingCallbacks;
    std::atomic<int> droppedArrays;
    std::unique_ptr<NDArrayQueue> queue;
    /* Serialises attaching and detaching, which run without the plug-in's lock. */
    std::mutex attachmentMutex;
    /* Guarded by attachmentMutex. */
    std::unique_ptr<NDArrayAttachment> attachment;
};

#endif
