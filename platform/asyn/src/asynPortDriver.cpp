/*
 * The base class forwards parameter calls to the ParamLibrary in pImpl, taking the port lock and
 * tracing what is refused. Overloads without a list pass list 0 to the fuller overload, where the
 * work is done; most set and get calls then run through accessParams. Changes collect in the
 * library until callParamCallbacks takes them and passes them to the listeners. The constructor
 * ties pasynUserSelf to the port's trace settings and to the registries, and the destructor undoes
 * this.
 */
#include "asynPortDriver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "asynPortDriverImpl.h"

namespace {

const char* driverName = "asynPortDriver";

// The text for asynError fits the way this file uses it: the methods pass it to reportParamError
// when an argument is null or a buffer has no room. Statuses without a case of their own read
// "error".
const char* statusText(asynStatus status) {
    switch (status) {
        case asynParamBadIndex:
            return "bad index";
        case asynParamWrongType:
            return "wrong type";
        case asynParamUndefined:
            return "value undefined";
        case asynParamInvalidList:
            return "invalid list";
        case asynParamNotFound:
            return "not found";
        case asynParamAlreadyExists:
            return "already exists";
        case asynError:
            return "null pointer or bad argument";
        default:
            return "error";
    }
}

/* A value never set is no fault of the caller's: asyn reports it on the flow trace only. */
void reportParamError(asynUser* pasynUser, const char* portName, const char* function,
                      const char* action, int list, int index, asynStatus status) {
    const int reason = status == asynParamUndefined ? ASYN_TRACE_FLOW : ASYN_TRACE_ERROR;
    asynPrint(pasynUser, reason, "%s:%s: port=%s error %s parameter %d in list %d, %s\n",
              driverName, function, portName, action, index, list, statusText(status));
}

/* Runs access on the parameters under the port lock and reports what the parameter library
   refuses; a get that returns the status of its parameter reports nothing. */
template <typename Access>
asynStatus accessParams(asynPortDriverImpl& impl, asynUser* pasynUser, const char* portName,
                        const char* function, const char* action, int list, int index,
                        Access access) {
    // Held until the return, so the access and its error trace happen under one lock.
    std::lock_guard<epicsMutex> guard(impl.portLock);
    const asynStatus status = access(impl.params);
    // This relies on the order of asynStatus: the parameter library's refusals start at
    // asynParamAlreadyExists (6). A get that returns the parameter's own asynDisconnected (4)
    // passes silently, while asynParamBadIndex (9) is traced. A new enumerator has to go on the
    // proper side of that boundary.
    if (status >= asynParamAlreadyExists) {
        reportParamError(pasynUser, portName, function, action, list, index, status);
    }
    return status;
}

}  // namespace

// Members are initialized in the order of their declaration, so this->maxAddr already holds the
// corrected value when pImpl is built: a maxAddr of 0 reaches the implementation as 1. The
// parameter has the same name as the member, which is why this-> is needed.
asynPortDriver::asynPortDriver(const char* portName, int maxAddr, int /*interfaceMask*/,
                               int /*interruptMask*/, int asynFlags, int autoConnect,
                               int /*priority*/, int /*stackSize*/)
    : portName(nullptr),
      maxAddr(maxAddr > 0 ? maxAddr : 1),
      pasynUserSelf(nullptr),
      pImpl(std::make_unique<asynPortDriverImpl>(*this, portName, this->maxAddr, asynFlags,
                                                 autoConnect)) {
    // The public pointer refers to the characters inside pImpl, so that name must not be
    // reassigned or resized while the port exists.
    this->portName = &pImpl->portName[0];
    pasynUserSelf = &pImpl->userSelf;
    // Gives the port's own user a message buffer, so calls such as those of pasynManager can leave
    // their error text in it.
    pasynUserSelf->errorMessage = pImpl->selfErrorText;
    pasynUserSelf->errorMessageSize = static_cast<int>(sizeof pImpl->selfErrorText);
    // Done before the first asynPrint below, because a user that no port owns is traced with the
    // base settings instead of the port's.
    asynTraceRegistry::registerUser(pasynUserSelf, pImpl->trace);
    // pasynManager finds a port through its user, so this has to happen before pasynUserSelf can
    // be passed to it.
    asynPortRegistry::addUser(pasynUserSelf, this);
    if (portName == nullptr || portName[0] == '\0') {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s: a port needs a name\n", driverName);
        return;
    }
    // The result is kept so that the destructor removes the name only if this object was entered
    // under it.
    pImpl->registered = asynPortRegistry::add(pImpl->portName, this);
}

// The connection is stopped first, while the registries and pImpl still exist, because its
// attempts call the port's connect(). The user leaves the trace registry last, and only then does
// pImpl, which holds that user, go away.
asynPortDriver::~asynPortDriver() {
    pImpl->connection.stop();
    asynPortRegistry::removeUser(pasynUserSelf);
    if (pImpl->registered) {
        asynPortRegistry::remove(pImpl->portName, this);
    }
    asynTraceRegistry::unregisterUser(pasynUserSelf);
}

// epicsMutex is recursive, so a thread that holds the port lock can still call the parameter
// methods, which take it again. It is free for other threads only after as many unlocks as locks.
asynStatus asynPortDriver::lock() {
    pImpl->portLock.lock();
    return asynSuccess;
}

asynStatus asynPortDriver::unlock() {
    pImpl->portLock.unlock();
    return asynSuccess;
}

asynStatus asynPortDriver::createParam(const char* name, asynParamType type, int* index) {
    return createParam(0, name, type, index);
}

asynStatus asynPortDriver::createParam(int list, const char* name, asynParamType type, int* index) {
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    const asynStatus status = pImpl->params.create(list, name, type, index);
    // Every failure is traced here, including a name that already exists, so a driver that expects
    // duplicates should try findParam first.
    if (status != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "%s:createParam: port=%s error adding parameter %s to list %d, %s\n", driverName,
                  portName, name != nullptr ? name : "(null)", list, statusText(status));
    }
    return status;
}

asynStatus asynPortDriver::findParam(const char* name, int* index) {
    return findParam(0, name, index);
}

// A miss is returned without a trace, which makes this suitable for testing whether a parameter
// exists.
asynStatus asynPortDriver::findParam(int list, const char* name, int* index) {
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    return pImpl->params.find(list, name, index);
}

asynStatus asynPortDriver::getParamName(int index, const char** name) {
    return getParamName(0, index, name);
}

// Name and type lookups return the library's status as it is and trace nothing, unlike the value
// methods below.
asynStatus asynPortDriver::getParamName(int list, int index, const char** name) {
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    return pImpl->params.name(list, index, name);
}

asynStatus asynPortDriver::getParamType(int index, asynParamType* type) {
    return getParamType(0, index, type);
}

asynStatus asynPortDriver::getParamType(int list, int index, asynParamType* type) {
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    return pImpl->params.type(list, index, type);
}

asynStatus asynPortDriver::setIntegerParam(int index, int value) {
    return setIntegerParam(0, index, value);
}

asynStatus asynPortDriver::setIntegerParam(int list, int index, int value) {
    // The lambda captures by reference, which works because accessParams runs it before returning;
    // it must not be stored for later.
    return accessParams(
        *pImpl, pasynUserSelf, portName, "setIntegerParam", "setting", list, index,
        [&](ParamLibrary& params) { return params.setInteger(list, index, value); });
}

asynStatus asynPortDriver::setDoubleParam(int index, double value) {
    return setDoubleParam(0, index, value);
}

asynStatus asynPortDriver::setDoubleParam(int list, int index, double value) {
    return accessParams(*pImpl, pasynUserSelf, portName, "setDoubleParam", "setting", list, index,
                        [&](ParamLibrary& params) { return params.setDouble(list, index, value); });
}

asynStatus asynPortDriver::setStringParam(int index, const char* value) {
    return setStringParam(0, index, value);
}

asynStatus asynPortDriver::setStringParam(int list, int index, const char* value) {
    // Checked before the conversion below, since building a std::string from a null pointer is
    // undefined behaviour.
    if (value == nullptr) {
        reportParamError(pasynUserSelf, portName, "setStringParam", "setting", list, index,
                         asynError);
        return asynError;
    }
    // Goes through the virtual std::string overload, so a driver that overrides that one also sees
    // values set as C strings.
    return setStringParam(list, index, std::string(value));
}

asynStatus asynPortDriver::setStringParam(int index, const std::string& value) {
    return setStringParam(0, index, value);
}

asynStatus asynPortDriver::setStringParam(int list, int index, const std::string& value) {
    return accessParams(*pImpl, pasynUserSelf, portName, "setStringParam", "setting", list, index,
                        [&](ParamLibrary& params) { return params.setString(list, index, value); });
}

asynStatus asynPortDriver::getIntegerParam(int index, epicsInt32* value) {
    return getIntegerParam(0, index, value);
}

asynStatus asynPortDriver::getIntegerParam(int list, int index, epicsInt32* value) {
    // The pointer is checked before the library is asked, so a null one is traced and refused
    // without taking the port lock.
    if (value == nullptr) {
        reportParamError(pasynUserSelf, portName, "getIntegerParam", "getting", list, index,
                         asynError);
        return asynError;
    }
    return accessParams(
        *pImpl, pasynUserSelf, portName, "getIntegerParam", "getting", list, index,
        [&](ParamLibrary& params) { return params.getInteger(list, index, value); });
}

asynStatus asynPortDriver::getDoubleParam(int index, double* value) {
    return getDoubleParam(0, index, value);
}

asynStatus asynPortDriver::getDoubleParam(int list, int index, double* value) {
    if (value == nullptr) {
        reportParamError(pasynUserSelf, portName, "getDoubleParam", "getting", list, index,
                         asynError);
        return asynError;
    }
    return accessParams(*pImpl, pasynUserSelf, portName, "getDoubleParam", "getting", list, index,
                        [&](ParamLibrary& params) { return params.getDouble(list, index, value); });
}

asynStatus asynPortDriver::getStringParam(int index, int maxChars, char* value) {
    return getStringParam(0, index, maxChars, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, int maxChars, char* value) {
    // With maxChars of 0 or less there is no room even for the terminating zero, and the
    // subtraction further down would wrap around.
    if (value == nullptr || maxChars <= 0) {
        reportParamError(pasynUserSelf, portName, "getStringParam", "getting", list, index,
                         asynError);
        return asynError;
    }
    std::string text;
    const asynStatus status = getStringParam(list, index, text);
    // Statuses below this boundary include the parameter's own, such as asynTimeout, so the buffer
    // is written for those as well. When the library refuses the request, the caller's buffer
    // stays untouched.
    if (status < asynParamAlreadyExists) {
        // One place is kept for the zero: "HELLO" with maxChars 4 gives min(5, 3) = 3, so the
        // caller gets "HEL". Truncation is not reported in the status.
        const size_t length = std::min(text.size(), static_cast<size_t>(maxChars) - 1);
        std::memcpy(value, text.data(), length);
        value[length] = '\0';
    }
    return status;
}

asynStatus asynPortDriver::getStringParam(int index, std::string& value) {
    return getStringParam(0, index, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, std::string& value) {
    return accessParams(
        *pImpl, pasynUserSelf, portName, "getStringParam", "getting", list, index,
        [&](ParamLibrary& params) { return params.getString(list, index, &value); });
}

asynStatus asynPortDriver::setParamStatus(int index, asynStatus status) {
    return setParamStatus(0, index, status);
}

asynStatus asynPortDriver::setParamStatus(int list, int index, asynStatus status) {
    return accessParams(
        *pImpl, pasynUserSelf, portName, "setParamStatus", "setting", list, index,
        [&](ParamLibrary& params) { return params.setStatus(list, index, status); });
}

asynStatus asynPortDriver::getParamStatus(int index, asynStatus* status) {
    return getParamStatus(0, index, status);
}

asynStatus asynPortDriver::getParamStatus(int list, int index, asynStatus* status) {
    if (status == nullptr) {
        reportParamError(pasynUserSelf, portName, "getParamStatus", "getting", list, index,
                         asynError);
        return asynError;
    }
    // The parameter's status goes out through the pointer; the return value is the result of the
    // getStatus call.
    return accessParams(
        *pImpl, pasynUserSelf, portName, "getParamStatus", "getting", list, index,
        [&](ParamLibrary& params) { return params.getStatus(list, index, status); });
}

asynStatus asynPortDriver::callParamCallbacks() {
    return callParamCallbacks(0, 0);
}

// The address doubles as the list number, so parameters kept per address are published by passing
// that address alone.
asynStatus asynPortDriver::callParamCallbacks(int addr) {
    return callParamCallbacks(addr, addr);
}

// The port lock is held while the listeners run, so values cannot change under them from another
// thread, and a slow listener delays everyone who needs the port. The second argument has no
// influence.
asynStatus asynPortDriver::callParamCallbacks(int list, int /*addr*/) {
    std::lock_guard<epicsMutex> guard(pImpl->portLock);
    ParamLibrary& params = pImpl->params;
    // An invalid list is refused here, before takeChanged and value are called with it.
    const asynStatus status = params.checkList(list);
    if (status != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s:callParamCallbacks: port=%s list %d, %s\n",
                  driverName, portName, list, statusText(status));
        return status;
    }
    // The changes are taken even when nobody listens. Otherwise a listener added later would
    // receive all the old changes at its first call.
    if (pImpl->paramListeners.empty()) {
        params.takeChanged(list, [](int) {});
        return asynSuccess;
    }
    params.takeChanged(list, [&](int index) {
        const ParamLibrary::Value& v = params.value(list, index);
        // A changed index without a defined value is skipped, so listeners never get the contents
        // of a parameter that was not set.
        if (!v.defined) {
            return;
        }
        // The initializers follow the member order of ParamValue. All three value fields are
        // filled whatever the type, so a listener has to look at type to know which one counts.
        const asynTest::ParamValue published{list,   index,   params.typeOf(index), v.ival, v.dval,
                                             v.sval, v.status};
        pImpl->paramListeners.callAll(published);
    });
    return asynSuccess;
}

// Listeners are chosen by reason and addr and get the pointer as it was passed. The port lock is
// not taken here, and the result is asynSuccess even if no listener matches.
asynStatus asynPortDriver::doCallbacksGenericPointer(void* pointer, int reason, int addr) {
    pImpl->pointerListeners.callFor(reason, addr, pointer);
    return asynSuccess;
}
