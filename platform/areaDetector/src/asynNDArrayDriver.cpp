/*
 * Holds what drivers and plug-ins have in common: the array pool, the last array per address, the
 * attribute list and the shared parameters. Construction creates the parameters and then sets
 * their defaults. Clients read an array by copy through readGenericPointer, and integer writes can
 * empty the pool's free list or refresh its statistics. Both forms of setIntegerParam end in one
 * place, which keeps ADAcquireBusy in step with ADAcquire.
 */
#include "asynNDArrayDriver.h"

#include <string.h>

namespace {

const char* const frameworkVersion = "3.14.0";
const double bytesPerMegabyte = 1048576.0;

}  // namespace

// The interfaces this class needs are ORed into the caller's masks, so a derived class passes only
// its extras. pArrays is sized from the base member maxAddr, the same value that the destructor
// loop and the bounds check use, and its trailing parentheses make every slot start as null.
asynNDArrayDriver::asynNDArrayDriver(const char* portName, int maxAddr, int maxBuffers,
                                     size_t maxMemory, int interfaceMask, int interruptMask,
                                     int asynFlags, int autoConnect, int priority, int stackSize)
    : asynPortDriver(
          portName, maxAddr,
          interfaceMask | asynInt32Mask | asynFloat64Mask | asynOctetMask | asynGenericPointerMask |
              asynDrvUserMask,
          interruptMask | asynInt32Mask | asynFloat64Mask | asynOctetMask | asynGenericPointerMask,
          asynFlags, autoConnect, priority, stackSize),
      pNDArrayPool(new NDArrayPool(maxBuffers, maxMemory)),
      pArrays(new NDArray*[this->maxAddr]()),
      pAttributeList(nullptr),
      attributes(std::make_unique<NDAttributeList>()) {
    // A plain pointer to the list that attributes owns, which is why the destructor does not
    // delete it.
    pAttributeList = attributes.get();
    const struct {
        const char* drvInfo;
        asynParamType type;
        int* index;
    } params[] = {
        {NDPortNameSelfString, asynParamOctet, &NDPortNameSelf},
        {NDADCoreVersionString, asynParamOctet, &NDADCoreVersion},
        {NDDriverVersionString, asynParamOctet, &NDDriverVersion},
        {ADManufacturerString, asynParamOctet, &ADManufacturer},
        {ADModelString, asynParamOctet, &ADModel},
        {ADSerialNumberString, asynParamOctet, &ADSerialNumber},
        {ADSDKVersionString, asynParamOctet, &ADSDKVersion},
        {ADFirmwareVersionString, asynParamOctet, &ADFirmwareVersion},
        {ADAcquireString, asynParamInt32, &ADAcquire},
        {ADAcquireBusyString, asynParamInt32, &ADAcquireBusy},
        {ADWaitForPluginsString, asynParamInt32, &ADWaitForPlugins},
        {NDArraySizeXString, asynParamInt32, &NDArraySizeX},
        {NDArraySizeYString, asynParamInt32, &NDArraySizeY},
        {NDArraySizeZString, asynParamInt32, &NDArraySizeZ},
        {NDArraySizeString, asynParamInt32, &NDArraySize},
        {NDNDimensionsString, asynParamInt32, &NDNDimensions},
        {NDDataTypeString, asynParamInt32, &NDDataType},
        {NDColorModeString, asynParamInt32, &NDColorMode},
        {NDUniqueIdString, asynParamInt32, &NDUniqueId},
        {NDTimeStampString, asynParamFloat64, &NDTimeStamp},
        {NDEpicsTSSecString, asynParamInt32, &NDEpicsTSSec},
        {NDEpicsTSNsecString, asynParamInt32, &NDEpicsTSNsec},
        {NDArrayCounterString, asynParamInt32, &NDArrayCounter},
        {NDArrayCallbacksString, asynParamInt32, &NDArrayCallbacks},
        {NDArrayDataString, asynParamGenericPointer, &NDArrayData},
        {NDFilePathString, asynParamOctet, &NDFilePath},
        {NDFilePathExistsString, asynParamInt32, &NDFilePathExists},
        {NDFileCreateDirString, asynParamInt32, &NDFileCreateDir},
        {NDFileNameString, asynParamOctet, &NDFileName},
        {NDFileNumberString, asynParamInt32, &NDFileNumber},
        {NDFileTemplateString, asynParamOctet, &NDFileTemplate},
        {NDFullFileNameString, asynParamOctet, &NDFullFileName},
        {NDAutoIncrementString, asynParamInt32, &NDAutoIncrement},
        {NDAutoSaveString, asynParamInt32, &NDAutoSave},
        {NDWriteFileString, asynParamInt32, &NDWriteFile},
        {NDFileWriteStatusString, asynParamInt32, &NDFileWriteStatus},
        {NDFileWriteMessageString, asynParamOctet, &NDFileWriteMessage},
        {NDAttributesFileString, asynParamOctet, &NDAttributesFile},
        {NDAttributesStatusString, asynParamInt32, &NDAttributesStatus},
        {NDAttributesMacrosString, asynParamOctet, &NDAttributesMacros},
        {NDPoolAllocBuffersString, asynParamInt32, &NDPoolAllocBuffers},
        {NDPoolFreeBuffersString, asynParamInt32, &NDPoolFreeBuffers},
        {NDPoolMaxMemoryString, asynParamFloat64, &NDPoolMaxMemory},
        {NDPoolUsedMemoryString, asynParamFloat64, &NDPoolUsedMemory},
        {NDPoolEmptyFreeListString, asynParamInt32, &NDPoolEmptyFreeList},
        {NDPoolPollStatsString, asynParamInt32, &NDPoolPollStats},
        {NDNumQueuedArraysString, asynParamInt32, &NDNumQueuedArrays},
    };
    // createParam stores each new index through the pointer in the table. Until this loop has run,
    // the index members must not be used, and that includes the comparison with ADAcquire inside
    // setIntegerParam.
    for (const auto& param : params) {
        createParam(param.drvInfo, param.type, param.index);
    }

    /* The identity strings (ADManufacturer ... ADFirmwareVersion) are the driver's to set: a
       driver that does not leaves them undefined, and their records keep their own value. */
    for (int index : {NDFilePath, NDFileName, NDFileTemplate, NDFullFileName, NDFileWriteMessage,
                      NDAttributesFile, NDAttributesMacros}) {
        // An empty string is a defined value, so a getStringParam before the first write succeeds.
        setStringParam(index, "");
    }
    setStringParam(NDPortNameSelf, portName);
    setStringParam(NDADCoreVersion, frameworkVersion);
    setStringParam(NDDriverVersion, frameworkVersion);
    // During construction the call resolves to this class's setIntegerParam, even for a derived
    // object. The ADAcquire entry therefore writes ADAcquireBusy as well.
    for (int index :
         {ADAcquire,        ADAcquireBusy,   ADWaitForPlugins, NDNumQueuedArrays, NDArraySizeX,
          NDArraySizeY,     NDArraySizeZ,    NDArraySize,      NDNDimensions,     NDDataType,
          NDColorMode,      NDUniqueId,      NDEpicsTSSec,     NDEpicsTSNsec,     NDArrayCounter,
          NDFilePathExists, NDFileCreateDir, NDFileNumber,     NDAutoIncrement,   NDAutoSave,
          NDWriteFile,      NDFileWriteStatus}) {
        setIntegerParam(index, 0);
    }
    // Array callbacks start enabled, unlike the switches in the loop above.
    setIntegerParam(NDArrayCallbacks, 1);
    setDoubleParam(NDTimeStamp, 0.0);
    setIntegerParam(NDAttributesStatus, NDAttributesFileNotFound);
    for (int index :
         {NDPoolAllocBuffers, NDPoolFreeBuffers, NDPoolEmptyFreeList, NDPoolPollStats}) {
        setIntegerParam(index, 0);
    }
    setDoubleParam(NDPoolMaxMemory, 0.0);
    setDoubleParam(NDPoolUsedMemory, 0.0);
}

// The arrays are released before the pool is deleted, because release hands an array back to its
// pool. Slots that never received an array are null and are skipped.
asynNDArrayDriver::~asynNDArrayDriver() {
    for (int addr = 0; addr < maxAddr; ++addr) {
        if (pArrays[addr]) {
            pArrays[addr]->release();
        }
    }
    delete[] pArrays;
    delete pNDArrayPool;
}

// Copies the last array of the addressed slot into an NDArray supplied by the caller, who must
// also provide the data buffer and an attribute list. Nothing is allocated for the data, and the
// caller gets no reference to the driver's own array.
asynStatus asynNDArrayDriver::readGenericPointer(asynUser* pasynUser, void* genericPointer) {
    static const char* functionName = "readGenericPointer";
    NDArray* pOut = static_cast<NDArray*>(genericPointer);
    int addr = 0;
    if (!pasynUser || !pOut) {
        return asynError;
    }
    asynStatus status = getAddress(pasynUser, &addr);
    if (status != asynSuccess) {
        return status;
    }
    if (addr < 0 || addr >= maxAddr) {
        return asynError;
    }
    NDArray* pIn = pArrays[addr];
    if (!pIn) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: port=%s no array at address %d\n",
                  "asynNDArrayDriver", functionName, portName, addr);
        return asynError;
    }
    NDArrayInfo_t info;
    pIn->getInfo(&info);
    // Checked before any field of pOut is changed, so a refused read leaves it as it was. A 1024 x
    // 1024 array of 16-bit elements, for example, needs 2097152 bytes.
    if (!pOut->pData || pOut->dataSize < info.totalBytes) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:%s: port=%s array of %zu bytes does not fit into %zu bytes\n",
                  "asynNDArrayDriver", functionName, portName, info.totalBytes, pOut->dataSize);
        return asynError;
    }
    pOut->uniqueId = pIn->uniqueId;
    pOut->timeStamp = pIn->timeStamp;
    pOut->epicsTS = pIn->epicsTS;
    pOut->ndims = pIn->ndims;
    // Copies the whole fixed-size dims array; ndims tells how many entries are meaningful.
    memcpy(pOut->dims, pIn->dims, sizeof(pOut->dims));
    pOut->dataType = pIn->dataType;
    memcpy(pOut->pData, pIn->pData, info.totalBytes);
    // Cleared first, because copying alone would leave attributes from an earlier read that the
    // new array lacks.
    pOut->pAttributeList->clear();
    pIn->pAttributeList->copy(pOut->pAttributeList);
    return asynSuccess;
}

// The base class stores the value first, and a failure there ends the call before the pool is
// touched.
asynStatus asynNDArrayDriver::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    asynStatus status = asynPortDriver::writeInt32(pasynUser, value);
    if (status != asynSuccess) {
        return status;
    }
    const int reason = pasynUser->reason;
    // Emptying the free list does not refresh the statistics parameters; they keep their old
    // values until NDPoolPollStats is written.
    if (reason == NDPoolEmptyFreeList) {
        pNDArrayPool->emptyFreeList();
    } else if (reason == NDPoolPollStats) {
        // The pool counts in bytes and the parameters in units of 1048576 bytes, so 3145728 bytes
        // appear as 3.0.
        setDoubleParam(NDPoolMaxMemory,
                       static_cast<double>(pNDArrayPool->getMaxMemory()) / bytesPerMegabyte);
        setDoubleParam(NDPoolUsedMemory,
                       static_cast<double>(pNDArrayPool->getMemorySize()) / bytesPerMegabyte);
        setIntegerParam(NDPoolAllocBuffers, pNDArrayPool->getNumBuffers());
        setIntegerParam(NDPoolFreeBuffers, pNDArrayPool->getNumFree());
    } else {
        // The base call has already run the callbacks for an ordinary parameter, so a second round
        // is needed only after the pool statistics branches.
        return asynSuccess;
    }
    return callParamCallbacks();
}

// Forwards to the three-argument form with address 0, so the ADAcquire rule is applied there for
// both forms.
asynStatus asynNDArrayDriver::setIntegerParam(int index, int value) {
    return setIntegerParam(0, index, value);
}

// ADAcquireBusy is reduced to 0 or 1 while ADAcquire keeps the value given: writing 5 stores busy
// 1 and acquire 5. The explicit base call avoids coming back through this override.
asynStatus asynNDArrayDriver::setIntegerParam(int list, int index, int value) {
    if (index == ADAcquire) {
        asynPortDriver::setIntegerParam(list, ADAcquireBusy, value != 0 ? 1 : 0);
    }
    return asynPortDriver::setIntegerParam(list, index, value);
}

void asynNDArrayDriver::report(FILE* fp, int details) {
    asynPortDriver::report(fp, details);
    // The attribute count appears from level 6 upwards; level 5 still prints the base report
    // alone.
    if (fp != nullptr && details > 5) {
        fprintf(fp, "%s: %d driver attributes\n", portName, pAttributeList->count());
    }
}

// Values are refreshed before copying, so pList receives the current ones and not those of the
// previous call.
asynStatus asynNDArrayDriver::getAttributes(NDAttributeList* pList) {
    if (pList == nullptr) {
        return asynError;
    }
    pAttributeList->updateValues();
    return pAttributeList->copy(pList) == ND_SUCCESS ? asynSuccess : asynError;
}

// epicsTS is filled first, and timeStamp is then derived from it as seconds in a double: 100 s and
// 250000000 ns give 100.25. At around 1.1e9 seconds a double resolves only about 0.2 microseconds,
// so epicsTS remains the exact value.
void asynNDArrayDriver::updateTimeStamps(NDArray* pArray) {
    if (pArray == nullptr) {
        return;
    }
    updateTimeStamp(&pArray->epicsTS);
    pArray->timeStamp = pArray->epicsTS.secPastEpoch + pArray->epicsTS.nsec / 1.e9;
}
