/*
 * Connects a record to one parameter of an asyn port. parseAsynLink splits the link text into an
 * AsynLinkAddress, and connect turns that into a port pointer and a parameter index (reason_),
 * which the later calls rely on, so it has to succeed first. Reads and writes pass through
 * queueRequest, which refuses them while the port is disconnected, and then go to the asynTest
 * function for the record's value type. Values pushed by the port arrive through the listener
 * given to subscribe, and sendCurrent hands that same listener the value already stored. Each
 * asynStatus reaches the record as a db::DeviceStatus.
 */
#include "devAsynLink.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "asynPortDriverImpl.h"
#include "asynPortDriverTest.h"

namespace {

const char linkPrefix[] = "@asyn(";

// Strips spaces and tabs from both ends; text with nothing else gives an empty string. For " 2 "
// first is 1 and the last kept position is 1, so the length is 1 - 1 + 1 = 1 and "2" is left.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

asynParamType paramTypeOf(db::DeviceValueType type) {
    switch (type) {
        case db::DeviceValueType::Int32:
            return asynParamInt32;
        case db::DeviceValueType::Float64:
            return asynParamFloat64;
        case db::DeviceValueType::Octet:
            return asynParamOctet;
    }
    return asynParamNotDefined;
}

const char* paramTypeName(asynParamType type) {
    switch (type) {
        case asynParamInt32:
            return "Int32";
        case asynParamFloat64:
            return "Float64";
        case asynParamOctet:
            return "Octet";
        case asynParamGenericPointer:
            return "GenericPointer";
        default:
            return "another type";
    }
}

/* The name asyn's device support of the type traces with. */
const char* supportName(db::DeviceValueType type) {
    switch (type) {
        case db::DeviceValueType::Int32:
            return "devAsynInt32";
        case db::DeviceValueType::Float64:
            return "devAsynFloat64";
        case db::DeviceValueType::Octet:
            return "devAsynOctet";
    }
    return "devAsyn";
}

// Statuses without a counterpart, among them the parameter library's own codes such as
// asynParamUndefined, become Error.
db::DeviceStatus deviceStatusOf(asynStatus status) {
    switch (status) {
        case asynSuccess:
            return db::DeviceStatus::Ok;
        case asynTimeout:
            return db::DeviceStatus::Timeout;
        case asynOverflow:
            return db::DeviceStatus::Overflow;
        case asynDisconnected:
            return db::DeviceStatus::Disconnected;
        case asynDisabled:
            return db::DeviceStatus::Disabled;
        default:
            return db::DeviceStatus::Error;
    }
}

}  // namespace

// Fills *address piece by piece as it checks, so after a false return it may be partly
// overwritten. "@asyn(P1, 2)VALUE" gives port "P1", addr 2, the timeout the struct already had
// (1.0) and drvInfo "VALUE".
bool parseAsynLink(const std::string& text, AsynLinkAddress* address, std::string* error) {
    const std::string link = trim(text);
    // The first ')' ends the argument list, so drvInfo may itself hold parentheses:
    // "@asyn(P1)A(1)" gives "A(1)".
    const size_t close = link.find(')');
    if (link.compare(0, sizeof linkPrefix - 1, linkPrefix) != 0 || close == std::string::npos) {
        *error = "link \"" + text + "\" is not of the form @asyn(PORT,ADDR,TIMEOUT)DRVINFO";
        return false;
    }
    // An empty argument between commas is kept as an empty string, so the positions hold: "P1,,5"
    // leaves addr at its default and sets the timeout to 5.
    std::vector<std::string> arguments;
    std::stringstream list(link.substr(sizeof linkPrefix - 1, close - (sizeof linkPrefix - 1)));
    for (std::string argument; std::getline(list, argument, ',');) {
        arguments.push_back(trim(argument));
    }
    address->port = arguments.empty() ? std::string() : arguments[0];
    address->drvInfo = trim(link.substr(close + 1));
    char* end = nullptr;
    if (arguments.size() > 1 && !arguments[1].empty()) {
        address->addr = static_cast<int>(strtol(arguments[1].c_str(), &end, 10));
        // strtol stops at the first character it can't use, so anything but the terminator there
        // means trailing or non-numeric text: "2x" is refused, and so is "-1" by the sign test.
        if (*end != '\0' || address->addr < 0) {
            *error = "bad address \"" + arguments[1] + "\" in link \"" + text + "\"";
            return false;
        }
    }
    if (arguments.size() > 2 && !arguments[2].empty()) {
        address->timeout = strtod(arguments[2].c_str(), &end);
        if (*end != '\0') {
            *error = "bad timeout \"" + arguments[2] + "\" in link \"" + text + "\"";
            return false;
        }
    }
    // Port and drvInfo are mandatory, while address and timeout may be left out. This comes last,
    // so a bad number is reported ahead of a missing port name.
    if (address->port.empty() || address->drvInfo.empty() || arguments.size() > 3) {
        *error = "link \"" + text + "\" is not of the form @asyn(PORT,ADDR,TIMEOUT)DRVINFO";
        return false;
    }
    return true;
}

AsynLink::AsynLink(std::string record, AsynLinkAddress address, db::DeviceValueType type)
    : record_(std::move(record)), address_(std::move(address)), type_(type) {
    // The asynUser points into this object's own buffer, which is one reason a link can't be
    // copied.
    user_.errorMessage = errorText_;
    user_.errorMessageSize = static_cast<int>(sizeof errorText_);
}

AsynLink::~AsynLink() {
    // port_ is set only after a successful connect, the one case in which user_ was registered.
    if (port_ != nullptr) {
        asynTraceRegistry::unregisterUser(&user_);
    }
}

// Looks up the port, checks the address, resolves drvInfo to a parameter index and compares the
// parameter's type with the record's. Every failure after the lookup sets port_ back to null,
// which tells the destructor that there is nothing to unregister.
bool AsynLink::connect(std::string* error) {
    port_ = static_cast<asynPortDriver*>(findAsynPortDriver(address_.port.c_str()));
    if (port_ == nullptr) {
        *error = "asyn port " + address_.port + " not found";
        return false;
    }
    // Addresses count from 0, so a port with maxAddr 4 takes 0 to 3.
    if (address_.addr >= port_->maxAddr) {
        *error = "address " + std::to_string(address_.addr) + " is beyond port " + address_.port +
                 "'s last address";
        port_ = nullptr;
        return false;
    }
    // A local user carries the lookup, so user_ and reason_ stay untouched until all checks have
    // passed.
    asynUser user{};
    user.addr = address_.addr;
    asynParamType type = asynParamNotDefined;
    // The parameter tables have no lock of their own, so both lookups run under the port lock.
    port_->lock();
    asynStatus status = port_->drvUserCreate(&user, address_.drvInfo.c_str(), nullptr, nullptr);
    if (status == asynSuccess) {
        status = port_->getParamType(address_.addr, user.reason, &type);
    }
    port_->unlock();
    if (status != asynSuccess) {
        *error = "port " + address_.port + " has no parameter " + address_.drvInfo;
        port_ = nullptr;
        return false;
    }
    if (type != paramTypeOf(type_)) {
        *error = "parameter " + address_.drvInfo + " of port " + address_.port + " is " +
                 paramTypeName(type) + ", not " + paramTypeName(paramTypeOf(type_));
        port_ = nullptr;
        return false;
    }
    // Registration comes after the address and reason are filled in, and from here on the link
    // traces with the port's settings.
    reason_ = user.reason;
    user_.addr = address_.addr;
    user_.reason = reason_;
    asynTraceRegistry::registerUser(&user_, port_->impl()->trace);
    return true;
}

bool AsynLink::queueRequest() {
    const bool refused = !asynTest::isConnected(port_);
    if (refused) {
        snprintf(errorText_, sizeof errorText_, "port %s not connected", port_->portName);
    }
    // exchange returns the previous state, so only a change is traced: refused, refused, accepted
    // gives one error line and one "returned to normal" line. Being atomic, it lets a single
    // caller see each change.
    if (refused_.exchange(refused) != refused) {
        if (refused) {
            asynPrint(&user_, ASYN_TRACE_ERROR,
                      "%s %s::reportQueueRequestStatus queueRequest error %s\n", record_.c_str(),
                      supportName(type_), errorText_);
        } else {
            asynPrint(&user_, ASYN_TRACE_ERROR,
                      "%s %s::reportQueueRequestStatus queueRequest status returned to normal\n",
                      record_.c_str(), supportName(type_));
        }
    }
    return !refused;
}

db::DeviceStatus AsynLink::read(db::DeviceValue* value) {
    if (!queueRequest()) {
        return type_ == db::DeviceValueType::Octet ? db::DeviceStatus::Skipped
                                                   : db::DeviceStatus::Disconnected;
    }
    const char* drvInfo = address_.drvInfo.c_str();
    // Stands if type_ matches no case, and then becomes Error.
    asynStatus status = asynError;
    switch (type_) {
        case db::DeviceValueType::Int32:
            status = asynTest::readInt32(port_, drvInfo, &value->ival, address_.addr);
            break;
        case db::DeviceValueType::Float64:
            status = asynTest::readFloat64(port_, drvInfo, &value->dval, address_.addr);
            break;
        case db::DeviceValueType::Octet:
            status = asynTest::readOctet(port_, drvInfo, &value->sval, address_.addr);
            break;
    }
    return deviceStatusOf(status);
}

// The mirror of read: the same refusal statuses, and the same choice of function by type_. Only
// the field of value that belongs to type_ is used.
db::DeviceStatus AsynLink::write(const db::DeviceValue& value) {
    if (!queueRequest()) {
        return type_ == db::DeviceValueType::Octet ? db::DeviceStatus::Skipped
                                                   : db::DeviceStatus::Disconnected;
    }
    const char* drvInfo = address_.drvInfo.c_str();
    asynStatus status = asynError;
    switch (type_) {
        case db::DeviceValueType::Int32:
            status = asynTest::writeInt32(port_, drvInfo, value.ival, address_.addr);
            break;
        case db::DeviceValueType::Float64:
            status = asynTest::writeFloat64(port_, drvInfo, value.dval, address_.addr);
            break;
        case db::DeviceValueType::Octet:
            status = asynTest::writeOctet(port_, drvInfo, value.sval, address_.addr);
            break;
    }
    return deviceStatusOf(status);
}

void AsynLink::subscribe(Listener listener) {
    listener_ = listener;
    const int list = address_.addr;
    const int reason = reason_;
    // The listener is told about parameters other than this link's, so the callback filters by
    // address and index. It captures copies and not the link itself, so it reads no member of the
    // link when it runs.
    listenerHandle_ = asynTest::addParamListener(
        port_, [list, reason, listener](const asynTest::ParamValue& param) {
            if (param.list != list || param.index != reason) {
                return;
            }
            db::DeviceValue value;
            value.ival = param.ival;
            value.dval = param.dval;
            value.sval = param.sval;
            listener(value, deviceStatusOf(param.status));
        });
}

// Delivers the stored value without waiting for a change; it does nothing before subscribe has set
// a listener.
void AsynLink::sendCurrent() {
    if (!listener_) {
        return;
    }
    // param refers straight into the parameter library, so the lock is held until the listener
    // returns. The listener therefore runs under the port lock.
    port_->lock();
    const ParamLibrary::Value& param = port_->impl()->params.value(address_.addr, reason_);
    // A parameter that was never set sends nothing, even if a status was set for it.
    if (param.defined) {
        db::DeviceValue value;
        value.ival = param.ival;
        value.dval = param.dval;
        value.sval = param.sval;
        listener_(value, deviceStatusOf(param.status));
    }
    port_->unlock();
}

void AsynLink::unsubscribe() {
    // -1 means no subscription, so a call before subscribe or a second call does nothing.
    if (listenerHandle_ >= 0) {
        asynTest::removeParamListener(port_, listenerHandle_);
        listenerHandle_ = -1;
    }
}
