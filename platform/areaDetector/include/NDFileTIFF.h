#ifndef INC_NDFileTIFF_H
#define INC_NDFileTIFF_H

#include "NDPluginDriver.h"

/* File writer plug-in: with AUTO_SAVE 1 it writes every array to a TIFF file named by
   FILE_TEMPLATE from (FILE_PATH, FILE_NAME, FILE_NUMBER); WRITE_FILE 1 writes the last array. */
class NDFileTIFF : public NDPluginDriver {
  public:
    NDFileTIFF(const char* portName, int queueSize, int blockingCallbacks, const char* NDArrayPort,
               int NDArrayAddr, int priority, int stackSize);
    virtual ~NDFileTIFF();

    virtual asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value);
    virtual asynStatus writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                  size_t* nActual);

  protected:
    virtual void processCallbacks(NDArray* pArray);

  private:
    asynStatus writeFile(NDArray* pArray);
};

extern "C" int NDFileTIFFConfigure(const char* portName, int queueSize, int blockingCallbacks,
                                   const char* NDArrayPort, int NDArrayAddr, int priority,
                                   int stackSize);
/* Registers the shell command (the IOC registrar). */
extern "C" void NDFileTIFFRegister(void);

#endif
