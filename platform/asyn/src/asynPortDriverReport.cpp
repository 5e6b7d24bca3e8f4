/*
 * Prints a port's state as text and keeps the port's time stamp. The level of detail decides how
 * far report goes: the name alone, then the time stamp and the first parameter list, then the
 * lists of all addresses. Parameters are read under the port lock, while the time stamp has a
 * mutex of its own, so it can be read or set without the port lock.
 */
#include <cstdio>
#include <mutex>

#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"
#include "asynTimeText.h"

namespace {

void reportValue(FILE* fp, int index, const char* name, asynParamType type,
                 const ParamLibrary::Value& value) {
    const char* typeName = nullptr;
    switch (type) {
        case asynParamInt32:
            typeName = "asynInt32";
            break;
        case asynParamFloat64:
            typeName = "asynFloat64";
            break;
        case asynParamOctet:
            typeName = "string";
            break;
        case asynParamGenericPointer:
            // Ends here whether or not a value is defined, so a pointer parameter shows no value
            // or status.
            std::fprintf(fp, "Parameter %d is undefined, name=%s\n", index, name);
            return;
        default:
            typeName = "unknown";
            break;
    }
    // Must come before the value branches, which print the stored value and its status as they
    // are.
    if (!value.defined) {
        std::fprintf(fp, "Parameter %d type=%s, name=%s, value is undefined\n", index, typeName,
                     name);
    } else if (type == asynParamInt32) {
        std::fprintf(fp, "Parameter %d type=%s, name=%s, value=%d, status=%d\n", index, typeName,
                     name, value.ival, static_cast<int>(value.status));
    } else if (type == asynParamFloat64) {
        std::fprintf(fp, "Parameter %d type=%s, name=%s, value=%g, status=%d\n", index, typeName,
                     name, value.dval, static_cast<int>(value.status));
    } else {
        std::fprintf(fp, "Parameter %d type=%s, name=%s, value=%s, status=%d\n", index, typeName,
                     name, value.sval.c_str(), static_cast<int>(value.status));
    }
}

}  // namespace

void asynPortDriver::report(FILE* fp, int details) {
    if (fp == nullptr) {
        return;
    }
    std::fprintf(fp, "Port: %s\n", portName);
    if (details >= 1) {
        epicsTimeStamp stamp{};
        getTimeStamp(&stamp);
        std::fprintf(fp, "  Timestamp: %s\n", asynTimeText(stamp).c_str());
        reportParams(fp, details);
    }
}

// With maxAddr 4, details 1 prints list 0 only and details 2 prints lists 0 to 3.
void asynPortDriver::reportParams(FILE* fp, int details) {
    const int lists = details >= 2 ? maxAddr : 1;
    // Held over the whole dump, so the values form one consistent picture; port work that needs
    // the lock waits until printing is done.
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    const ParamLibrary& params = pImpl->params;
    for (int list = 0; list < lists; ++list) {
        std::fprintf(fp, "Parameter list %d\n", list);
        const int count = params.count();
        std::fprintf(fp, "Number of parameters is: %d\n", count);
        for (int index = 0; index < count; ++index) {
            const char* name = "";
            params.name(list, index, &name);
            // The type depends on the index alone and is the same in each list; the value belongs
            // to one list.
            reportValue(fp, index, name, params.typeOf(index), params.value(list, index));
        }
    }
}

asynStatus asynPortDriver::updateTimeStamp() {
    epicsTimeStamp now{};
    // epicsTimeGetCurrent returns 0 on success; otherwise the earlier stamp stays in place.
    if (epicsTimeGetCurrent(&now) != 0) {
        return asynError;
    }
    return setTimeStamp(&now);
}

// Stores the current time, then reads it back under a second lock, so a setTimeStamp from another
// thread in between shows up in the result. With a null pointer the port's stamp is still updated,
// though asynError comes back.
asynStatus asynPortDriver::updateTimeStamp(epicsTimeStamp* pTimeStamp) {
    const asynStatus status = updateTimeStamp();
    return status == asynSuccess ? getTimeStamp(pTimeStamp) : status;
}

asynStatus asynPortDriver::getTimeStamp(epicsTimeStamp* pTimeStamp) {
    if (pTimeStamp == nullptr) {
        return asynError;
    }
    std::lock_guard<std::mutex> guard(pImpl->timeStampMutex);
    *pTimeStamp = pImpl->timeStamp;
    return asynSuccess;
}

asynStatus asynPortDriver::setTimeStamp(const epicsTimeStamp* pTimeStamp) {
    if (pTimeStamp == nullptr) {
        return asynError;
    }
    std::lock_guard<std::mutex> guard(pImpl->timeStampMutex);
    pImpl->timeStamp = *pTimeStamp;
    return asynSuccess;
}
