/*
 * Saves arrays as TIFF files, either as each one is delivered while NDAutoSave is set, or on
 * request through NDWriteFile. Both ways meet in writeFile, which builds the name from the file
 * parameters, writes the file and records the outcome in NDFileWriteStatus and NDFileWriteMessage.
 * Writes to NDFilePath are intercepted so that the stored path ends in a slash, which lets a
 * template join path and name directly.
 */
#include "NDFileTIFF.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "NDFileNameTemplate.h"
#include "NDTiffWriter.h"
#include "errlog.h"

namespace {

const char* const driverName = "NDFileTIFF";

// stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
// gives false.
bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

NDFileTIFF::NDFileTIFF(const char* portName, int queueSize, int blockingCallbacks,
                       const char* NDArrayPort, int NDArrayAddr, int priority, int stackSize)
    : NDPluginDriver(portName, queueSize, blockingCallbacks, NDArrayPort, NDArrayAddr, 1, 0, 0,
                     asynGenericPointerMask, asynGenericPointerMask, ASYN_CANBLOCK, 1, priority,
                     stackSize) {
    setStringParam(NDPluginDriverPluginType, driverName);
}

// Deliveries are stopped here, while the object is still a complete NDFileTIFF, because
// processCallbacks is overridden in this class.
NDFileTIFF::~NDFileTIFF() {
    stopArrayCallbacks();
}

// The array is kept before NDAutoSave is looked at, so this happens for unsaved arrays too. A
// failed save shows only in the status parameters and the trace.
void NDFileTIFF::processCallbacks(NDArray* pArray) {
    keepLastArray(pArray);
    int autoSave = 0;
    getIntegerParam(NDAutoSave, &autoSave);
    if (autoSave) {
        writeFile(pArray);
    }
}

asynStatus NDFileTIFF::writeFile(NDArray* pArray) {
    static const char* functionName = "writeFile";
    std::string path, name, fileTemplate, fullName, error;
    int number = 0;
    int autoIncrement = 0;
    getStringParam(NDFilePath, path);
    getStringParam(NDFileName, name);
    getStringParam(NDFileTemplate, fileTemplate);
    getIntegerParam(NDFileNumber, &number);
    getIntegerParam(NDAutoIncrement, &autoIncrement);

    bool written = false;
    if (!pArray) {
        error = "no array to write";
    } else if (formatFileName(fileTemplate, path, name, number, &fullName, &error)) {
        // Set before the write, so a failed write still shows which file was tried; a refused
        // template leaves the previous name.
        setStringParam(NDFullFileName, fullName);
        written = writeTiffFile(*pArray, fullName, &error);
    }
    if (!written) {
        setIntegerParam(NDFileWriteStatus, 1);
        setStringParam(NDFileWriteMessage, error);
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:%s: port=%s %s\n", driverName, functionName,
                  portName, error.c_str());
        return asynError;
    }
    setIntegerParam(NDFileWriteStatus, 0);
    setStringParam(NDFileWriteMessage, "");
    // The number advances only after success: file 7 leaves 8 in NDFileNumber, while a failure
    // leaves 7 for the next try.
    if (autoIncrement) {
        setIntegerParam(NDFileNumber, number + 1);
    }
    return asynSuccess;
}

asynStatus NDFileTIFF::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    if (!pasynUser || pasynUser->reason != NDWriteFile || value == 0) {
        return NDPluginDriver::writeInt32(pasynUser, value);
    }
    // NDWriteFile reads 1 during the write and 0 afterwards. The second callback round also
    // publishes what writeFile has set; with no array held, that is the "no array to write" error.
    setIntegerParam(NDWriteFile, 1);
    callParamCallbacks();
    asynStatus status = writeFile(pArrays[0]);
    setIntegerParam(NDWriteFile, 0);
    callParamCallbacks();
    return status;
}

asynStatus NDFileTIFF::writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                  size_t* nActual) {
    if (!pasynUser || !value || pasynUser->reason != NDFilePath) {
        return NDPluginDriver::writeOctet(pasynUser, value, maxChars, nActual);
    }
    const size_t length = strnlen(value, maxChars);
    std::string path(value, length);
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    if (!isDirectory(path)) {
        int pathDepth = 0;
        getIntegerParam(NDFileCreateDir, &pathDepth);
        createFilePath(path.c_str(), pathDepth);
    }
    // Tested again after creation, since the result of createFilePath is not used. An empty path
    // gets no slash and yields 0.
    setIntegerParam(NDFilePathExists, isDirectory(path));
    asynStatus status = NDPluginDriver::writeOctet(pasynUser, path.c_str(), path.size(), nActual);
    // The caller is told its own length, not that of the extended path: "/data/run" is passed on
    // as 10 characters but reported as 9.
    if (nActual) {
        *nActual = length;
    }
    return status;
}

extern "C" int NDFileTIFFConfigure(const char* portName, int queueSize, int blockingCallbacks,
                                   const char* NDArrayPort, int NDArrayAddr, int priority,
                                   int stackSize) {
    if (!portName || !*portName || findAsynPortDriver(portName)) {
        errlogPrintf("NDFileTIFFConfigure: port name missing or already in use\n");
        return asynError;
    }
    /* Lives as long as the IOC; the port registry keeps it reachable. */
    new NDFileTIFF(portName, queueSize, blockingCallbacks, NDArrayPort, NDArrayAddr, priority,
                   stackSize);
    return asynSuccess;
}
