/*
 * Serves client reads and writes of a port's parameters. A client first has drvUserCreate turn a
 * parameter name into an index, kept in its reason; the integer, float and string calls then go
 * through atClientAddress, which checks the address, runs the parameter access and reports a
 * failure to the client. Writes store the value first and run the parameter callbacks once that
 * has worked. Nothing here locks the port by itself; clientCall, for one, holds the port lock
 * around these calls.
 */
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
    // A client may come without a buffer. snprintf cuts a long message to the given size and still
    // ends it with a NUL.
    if (pasynUser->errorMessage != nullptr && pasynUser->errorMessageSize > 0) {
        std::snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize),
                      "%s:%s: status=%d, reason=%d", driverName, function, static_cast<int>(status),
                      reason);
    }
}

/* Runs access at the address the client asks for; a failure goes into the client's error
   buffer. */
template <typename Access>
asynStatus atClientAddress(asynPortDriver& port, asynUser* pasynUser, const char* function,
                           Access access) {
    int addr = 0;
    // getAddress refuses a null user, so access does not run without one and the lambdas below can
    // use pasynUser->reason unchecked.
    asynStatus status = port.getAddress(pasynUser, &addr);
    if (status == asynSuccess) {
        status = access(addr);
    }
    // Covers a bad address as well as a failed access; a null user has no buffer to fill.
    if (status != asynSuccess && pasynUser != nullptr) {
        setErrorMessage(pasynUser, function, pasynUser->reason, status);
    }
    return status;
}

}  // namespace

// Valid addresses run from 0 to maxAddr - 1: with maxAddr 4, address 3 passes while 4 and -1 are
// refused. *address is written only on success.
asynStatus asynPortDriver::getAddress(asynUser* pasynUser, int* address) {
    if (pasynUser == nullptr || address == nullptr) {
        return asynError;
    }
    // The port's own user counts as address 0, whatever its addr field holds.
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
    return atClientAddress(*this, pasynUser, "readInt32", [&](int addr) {
        return getIntegerParam(addr, pasynUser->reason, value);
    });
}

asynStatus asynPortDriver::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    return atClientAddress(*this, pasynUser, "writeInt32", [&](int addr) {
        const asynStatus status = setIntegerParam(addr, pasynUser->reason, value);
        // Callbacks come after the store, so that they have the new value to report, and cover
        // this address alone. Their status becomes the status of the write.
        return status == asynSuccess ? callParamCallbacks(addr, addr) : status;
    });
}

asynStatus asynPortDriver::readFloat64(asynUser* pasynUser, epicsFloat64* value) {
    return atClientAddress(*this, pasynUser, "readFloat64", [&](int addr) {
        return getDoubleParam(addr, pasynUser->reason, value);
    });
}

asynStatus asynPortDriver::writeFloat64(asynUser* pasynUser, epicsFloat64 value) {
    return atClientAddress(*this, pasynUser, "writeFloat64", [&](int addr) {
        const asynStatus status = setDoubleParam(addr, pasynUser->reason, value);
        return status == asynSuccess ? callParamCallbacks(addr, addr) : status;
    });
}

asynStatus asynPortDriver::readOctet(asynUser* pasynUser, char* value, size_t maxChars,
                                     size_t* nActual, int* eomReason) {
    std::string text;
    bool found = false;  // the text is the parameter's, which comes with its status
    const asynStatus status = atClientAddress(*this, pasynUser, "readOctet", [&](int addr) {
        // Refusing an empty buffer here leaves found false, so maxChars - 1 below cannot wrap
        // around to a huge size.
        if (value == nullptr || maxChars == 0) {
            return asynError;
        }
        const asynStatus got = getStringParam(addr, pasynUser->reason, text);
        // Statuses from asynParamAlreadyExists up come from the parameter library, for example for
        // an undefined parameter, and bring no text. Lower ones, such as asynTimeout, are the
        // parameter's own status and go out together with its text.
        found = got < asynParamAlreadyExists;
        return got;
    });
    // Without a text the outputs stay untouched; asynTest::readOctet relies on this to tell a
    // missing text from an empty one.
    if (!found) {
        return status;
    }
    // Keeps one place for the NUL: "abcdef" with maxChars 4 gives "abc" and a length of 3.
    const size_t length = std::min(text.size(), maxChars - 1);
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
    if (nActual != nullptr) {
        *nActual = length;
    }
    if (eomReason != nullptr) {
        *eomReason = ASYN_EOM_END;
    }
    return status;
}

asynStatus asynPortDriver::writeOctet(asynUser* pasynUser, const char* value, size_t maxChars,
                                      size_t* nActual) {
    size_t length = 0;
    const asynStatus status = atClientAddress(*this, pasynUser, "writeOctet", [&](int addr) {
        if (value == nullptr) {
            return asynError;
        }
        // Stops at the first NUL or after maxChars characters, so value needs no terminator: "abc"
        // with maxChars 2 stores "ab".
        length = strnlen(value, maxChars);
        const asynStatus stored =
            setStringParam(addr, pasynUser->reason, std::string(value, length));
        return stored == asynSuccess ? callParamCallbacks(addr, addr) : stored;
    });
    // The count is given only when both the store and the callbacks succeeded; a failure, a bad
    // address included, gives 0.
    if (nActual != nullptr) {
        *nActual = status == asynSuccess ? length : 0;
    }
    return status;
}

// Refuses the transfer without touching the pointer, and tells both the port's trace and the
// client's error buffer.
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
    // A bad address and an unknown name end alike for the client: asynError, with its reason left
    // as it was.
    if (status != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:drvUserCreate: port=%s cannot find parameter %s\n", driverName, portName,
                  drvInfo);
        return asynError;
    }
    // From here on the client's reads and writes find the parameter by this index.
    pasynUser->reason = index;
    if (pptypeName != nullptr) {
        *pptypeName = nullptr;
    }
    if (psize != nullptr) {
        *psize = 0;
    }
    return asynSuccess;
}
