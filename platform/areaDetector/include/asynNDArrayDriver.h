#ifndef INC_asynNDArrayDriver_H
#define INC_asynNDArrayDriver_H

#include <memory>

#include "NDArray.h"
#include "asynPortDriver.h"

typedef enum {
    NDAttributesOK,
    NDAttributesFileNotFound,
    NDAttributesXMLSyntaxError,
    NDAttributesMacroError
} NDAttributesStatus_t;

#define NDPortNameSelfString "PORT_NAME_SELF"
#define NDADCoreVersionString "ADCORE_VERSION"
#define NDDriverVersionString "DRIVER_VERSION"
#define ADManufacturerString "MANUFACTURER"
#define ADModelString "MODEL"
#define ADSerialNumberString "SERIAL_NUMBER"
#define ADSDKVersionString "SDK_VERSION"
#define ADFirmwareVersionString "FIRMWARE_VERSION"
#define ADAcquireString "ACQUIRE"
#define ADAcquireBusyString "ACQUIRE_BUSY"
#define ADWaitForPluginsString "WAIT_FOR_PLUGINS"
#define NDArraySizeXString "ARRAY_SIZE_X"
#define NDArraySizeYString "ARRAY_SIZE_Y"
#define NDArraySizeZString "ARRAY_SIZE_Z"
#define NDArraySizeString "ARRAY_SIZE"
#define NDNDimensionsString "ARRAY_NDIMENSIONS"
#define NDDataTypeString "DATA_TYPE"
#define NDColorModeString "COLOR_MODE"
#define NDUniqueIdString "UNIQUE_ID"
#define NDTimeStampString "TIME_STAMP"
#define NDEpicsTSSecString "EPICS_TS_SEC"
#define NDEpicsTSNsecString "EPICS_TS_NSEC"
#define NDArrayCounterString "ARRAY_COUNTER"
#define NDArrayCallbacksString "ARRAY_CALLBACKS"
#define NDArrayDataString "ARRAY_DATA"
#define NDFilePathString "FILE_PATH"
#define NDFilePathExistsString "FILE_PATH_EXISTS"
#define NDFileCreateDirString "CREATE_DIR"
#define NDFileNameString "FILE_NAME"
#define NDFileNumberString "FILE_NUMBER"
#define NDFileTemplateString "FILE_TEMPLATE"
#define NDFullFileNameString "FULL_FILE_NAME"
#define NDAutoIncrementString "AUTO_INCREMENT"
#define NDAutoSaveString "AUTO_SAVE"
#define NDWriteFileString "WRITE_FILE"
#define NDFileWriteStatusString "WRITE_STATUS"
#define NDFileWriteMessageString "WRITE_MESSAGE"
#define NDAttributesFileString "ND_ATTRIBUTES_FILE"
#define NDAttributesStatusString "ND_ATTRIBUTES_STATUS"
#define NDAttributesMacrosString "ND_ATTRIBUTES_MACROS"
#define NDPoolAllocBuffersString "POOL_ALLOC_BUFFERS"
#define NDPoolFreeBuffersString "POOL_FREE_BUFFERS"
#define NDPoolMaxMemoryString "POOL_MAX_MEMORY"
#define NDPoolUsedMemoryString "POOL_USED_MEMORY"
#define NDPoolEmptyFreeListString "POOL_EMPTY_FREELIST"
#define NDPoolPollStatsString "POOL_POLL_STATS"
#define NDNumQueuedArraysString "NUM_QUEUED_ARRAYS"

class asynNDArrayDriver : public asynPortDriver {
  public:
    asynNDArrayDriver(const char* portName, int maxAddr, int maxBuffers, size_t maxMemory,
                      int interfaceMask, int interruptMask, int asynFlags, int autoConnect,
                      int priority, int stackSize);
    virtual ~asynNDArrayDriver();

    /* Copies the array of pArrays[addr] into the caller's NDArray, whose pData must hold it. */
    virtual asynStatus readGenericPointer(asynUser* pasynUser, void* genericPointer);
    /* Stores the value; POOL_EMPTY_FREELIST empties the pool's free list, POOL_POLL_STATS
       publishes the pool statistics. */
    virtual asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value);
    /* ACQUIRE also sets ACQUIRE_BUSY: 1 with a nonzero value, 0 with 0. The stand-in counts no
       arrays queued in plug-ins: NUM_QUEUED_ARRAYS stays 0, so WAIT_FOR_PLUGINS, with which
       ADCore holds ACQUIRE_BUSY until the plug-ins' queues are empty, is only stored. */
    virtual asynStatus setIntegerParam(int index, int value);
    virtual asynStatus setIntegerParam(int list, int index, int value);
    /* asynPortDriver's report; with details > 5 also the number of driver attributes. */
    virtual void report(FILE* fp, int details);

    /* Appends the driver's attributes, with their values updated, to pList. The
       stand-in reads no attributes file: the list holds what the driver adds itself. */
    virtual asynStatus getAttributes(NDAttributeList* pList);
    /* epicsTS from the port's time stamp, made current; timeStamp the same in seconds. */
    virtual void updateTimeStamps(NDArray* pArray);
    /* Makes the missing directories of path as CREATE_DIR asks: 0 none; N > 0 those below the
       first N levels; -N the last N levels (at least all but the first). asynError when one
       cannot be made. */
    asynStatus createFilePath(const char* path, int pathDepth);

    NDArrayPool* pNDArrayPool;

  protected:
    /* One slot per address, holding the driver's reference to the last array published. */
    NDArray** pArrays;
    NDAttributeList* pAttributeList;

    int NDPortNameSelf;
    int NDADCoreVersion;
    int NDDriverVersion;
    int ADManufacturer;
    int ADModel;
    int ADSerialNumber;
    int ADSDKVersion;
    int ADFirmwareVersion;
    int ADAcquire;
    int ADAcquireBusy;
    int ADWaitForPlugins;
    int NDArraySizeX;
    int NDArraySizeY;
    int NDArraySizeZ;
    int NDArraySize;
    int NDNDimensions;
    int NDDataType;
    int NDColorMode;
    int NDUniqueId;
    int NDTimeStamp;
    int NDEpicsTSSec;
    int NDEpicsTSNsec;
    int NDArrayCounter;
    int NDArrayCallbacks;
    int NDArrayData;
    int NDFilePath;
    int NDFilePathExists;
    int NDFileCreateDir;
    int NDFileName;
    int NDFileNumber;
    int NDFileTemplate;
    int NDFullFileName;
    int NDAutoIncrement;
    int NDAutoSave;
    int NDWriteFile;
    int NDFileWriteStatus;
    int NDFileWriteMessage;
    int NDAttributesFile;
    int NDAttributesStatus;
    int NDAttributesMacros;
    int NDPoolAllocBuffers;
    int NDPoolFreeBuffers;
    int NDPoolMaxMemory;
    int NDPoolUsedMemory;
    int NDPoolEmptyFreeList;
    int NDPoolPollStats;
    int NDNumQueuedArrays;

  private:
    std::unique_ptr<NDAttributeList> attributes;
};

#endif
