#ifndef INC_NDStdArrays_H
#define INC_NDStdArrays_H

#include "NDPluginDriver.h"

#define NDStdArrayDataString "STD_ARRAY_DATA"

/* Keeps a copy of the last array for readout through readGenericPointer (STD_ARRAY_DATA) and
   counts the arrays in ARRAY_COUNTER. */
class NDStdArrays : public NDPluginDriver {
  public:
    NDStdArrays(const char* portName, int queueSize, int blockingCallbacks, const char* NDArrayPort,
                int NDArrayAddr, int maxBuffers, size_t maxMemory, int priority, int stackSize);
    virtual ~NDStdArrays();

  protected:
    virtual void processCallbacks(NDArray* pArray);

    int NDStdArrayData;
};

extern "C" int NDStdArraysConfigure(const char* portName, int queueSize, int blockingCallbacks,
                                    const char* NDArrayPort, int NDArrayAddr, int maxBuffers,
                                    size_t maxMemory, int priority, int stackSize, int maxThreads);
/* Registers the shell command (the IOC registrar). */
extern "C" void NDStdArraysRegister(void);

#endif
