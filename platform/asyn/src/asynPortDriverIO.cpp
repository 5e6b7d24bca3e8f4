#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"
#include "epicsTypes.h"

namespace {

const char* driverName = "asynPortDriver";

// Puts a message into the client's error buffer, bounded by its size.
void setErrorMessage(asynUser* pasynUser, const char* function, int reason, asynStatus status) {
    if (pasynUser->errorMessage != nullptr && pasynUser->errorMessageSize > 0) {
        std::snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize),
                      "%s:%s: status=%d, reason=%d", driverName, function, static_cast<int>(status),
                      reason);
    }
}

}  // namespace

asynStatus asynPortDriver::getAddress(asynUser* pasynUser, int* address) {
    if (pasynUser == nullptr || address == nullptr) {
        return asynError;
    }
    const int addr = pasynUser == pasynUserSelf ? 0 : pasynUser->addr;
    if (addr < 0 || addr >= maxAddr) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:getAddress: port=%s invalid address %d, max=%d\n", driverName, portName, addr,
                  maxAddr - 1);
        return asynError;
    }
    *address = addr;
    return asynSuccess;
}

asynStatus asynPortDriver::readInt32(asynUser* pasynUser, epicsInt32* value) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess) {
        status = getIntegerParam(addr, pasynUser->reason, value);
    }
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, "readInt32", pasynUser->reason, status);
    }
    return status;
}

asynStatus asynPortDriver::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess) {
        status = setIntegerParam(addr, pasynUser->reason, value);
    }
    if (status == asynSuccess) {
        status = callParamCallbacks(addr, addr);
    }
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, "writeInt32", pasynUser->reason, status);
    }
    return status;
}

asynStatus asynPortDriver::readFloat64(asynUser* pasynUser, epicsFloat64* value) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess) {
        status = getDoubleParam(addr, pasynUser->reason, value);
    }
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, "readFloat64", pasynUser->reason, status);
    }
    return status;
}

asynStatus asynPortDriver::writeFloat64(asynUser* pasynUser, epicsFloat64 value) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess) {
        status = setDoubleParam(addr, pasynUser->reason, value);
    }
    if (status == asynSuccess) {
        status = callParamCallbacks(addr, addr);
    }
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, "writeFloat64", pasynUser->reason, status);
    }
    return status;
}

asynStatus asynPortDriver::readOctet(asynUser* pasynUser, char* value, size_t maxChars,
                                     size_t* nActual, int* eomReason) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess && (value == nullptr || maxChars == 0)) {
        status = asynError;
    }
    std::string text;
    if (status == asynSuccess) {
        status = getStringParam(addr, pasynUser->reason, text);
    }
    if (status != asynSuccess) {
        if (pasynUser != nullptr) {
            setErrorMessage(pasynUser, "readOctet", pasynUser->reason, status);
        }
        return status;
    }
    const size_t length = std::min(text.size(), maxChars - 1);
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
    if (nActual != nullptr) {
        *nActual = length;
    }
    if (eomReason != nullptr) {
        *eomReason = ASYN_EOM_END;
    }
    return asynSuccess;
}

asynStatus asynPortDriver::writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                      size_t* nActual) {
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status == asynSuccess && value == nullptr) {
        status = asynError;
    }
    size_t length = 0;
    if (status == asynSuccess) {
        length = strnlen(value, maxChars);
        status = setStringParam(addr, pasynUser->reason, std::string(value, length));
    }
    if (status == asynSuccess) {
        status = callParamCallbacks(addr, addr);
    }
    if (nActual != nullptr) {
        *nActual = status == asynSuccess ? length : 0;
    }
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, "writeOctet", pasynUser->reason, status);
    }
    return status;
}

asynStatus asynPortDriver::readGenericPointer(asynUser* pasynUser, void* /*pointer*/) {
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:readGenericPointer: port=%s not implemented\n",
              driverName, portName);
    if (pasynUser != nullptr) {
        setErrorMessage(pasynUser, "readGenericPointer", pasynUser->reason, asynError);
    }
    return asynError;
}

asynStatus asynPortDriver::writeGenericPointer(asynUser* pasynUser, void* /*pointer*/) {
    asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:writeGenericPointer: port=%s not implemented\n",
              driverName, portName);
    if (pasynUser != nullptr) {
        setErrorMessage(pasynUser, "writeGenericPointer", pasynUser->reason, asynError);
    }
    return asynError;
}

asynStatus asynPortDriver::drvUserCreate(asynUser* pasynUser, const char* drvInfo,
                                         const char** pptypeName, size_t* psize) {
    if (pasynUser == nullptr || drvInfo == nullptr) {
        return asynError;
    }
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    int index = 0;
    if (status == asynSuccess) {
        status = findParam(addr, drvInfo, &index);
    }
    if (status != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:drvUserCreate: port=%s cannot find parameter %s\n", driverName, portName,
                  drvInfo);
        return asynError;
    }
    pasynUser->reason = index;
    if (pptypeName != nullptr) {
        *pptypeName = nullptr;
    }
    if (psize != nullptr) {
        *psize = 0;
    }
    return asynSuccess;
}
