/*
 * Lets test code act as a client of a port, without an IOC. Reads and writes go through
 * clientCall, which builds a temporary user, resolves the parameter name, checks the connection
 * and runs the port's method under the port lock. The text of a failure is kept per thread for
 * lastErrorMessage. Listener, connection and trace functions reach straight into the port's
 * implementation object.
 */
#include "asynPortDriverTest.h"

#include <stdio.h>

#include <mutex>
#include <vector>

#include "asynPortDriverImpl.h"

namespace asynTest {
namespace {

// readOctet doubles its buffer from the first size up to the second, 1048576 bytes, which twelve
// doublings of 256 hit exactly.
const size_t firstOctetBuffer = 256;
const size_t largestOctetBuffer = 1u << 20;

// One per thread, so clients running in parallel do not overwrite each other's message.
thread_local std::string lastClientError;

// An asynUser of a port at an address, tracing with the port's settings while it lives.
class ClientUser {
  public:
    ClientUser(asynPortDriver* port, int addr) {
        user_.addr = addr;
        user_.timeout = 1.0;
        // The user points into this object, which therefore has to outlive each call made with it.
        user_.errorMessage = errorText_;
        user_.errorMessageSize = static_cast<int>(sizeof errorText_);
        asynTraceRegistry::registerUser(&user_, port->impl()->trace);
        asynPortRegistry::addUser(&user_, port);
    }
    ~ClientUser() {
        // Both registries know the user by its address, so it leaves them before its storage goes,
        // in the reverse order of joining.
        asynPortRegistry::removeUser(&user_);
        asynTraceRegistry::unregisterUser(&user_);
    }
    // A copy would carry an errorMessage that points into the other object, and its address would
    // be in neither registry.
    ClientUser(const ClientUser&) = delete;
    ClientUser& operator=(const ClientUser&) = delete;

    asynUser* get() { return &user_; }

  private:
    asynUser user_{};
    char errorText_[256] = {};
};

/* Connects a client to drvInfo and runs call(user) with the port lock held, as a port thread,
   when the port is connected. */
template <typename Call>
asynStatus clientCall(asynPortDriver* port, const char* drvInfo, int addr, Call call) {
    // Cleared before the argument check, so a refused call does not show the message of an earlier
    // one.
    lastClientError.clear();
    if (port == nullptr || drvInfo == nullptr) {
        return asynError;
    }
    ClientUser client(port, addr);
    asynUser* user = client.get();
    port->lock();
    // Sets user->reason, which the port's read and write methods use to pick the parameter.
    asynStatus status = port->drvUserCreate(user, drvInfo, nullptr, nullptr);
    // Checked after the name is resolved: an unknown drvInfo gives the lookup's error even while
    // the port is disconnected.
    if (status == asynSuccess && !port->impl()->connection.connected()) {
        snprintf(user->errorMessage, static_cast<size_t>(user->errorMessageSize),
                 "port %s not connected", port->portName);
        status = asynDisconnected;
    } else if (status == asynSuccess) {
        status = call(user);
    }
    port->unlock();
    // Copied while client is still alive, as the text lies in its buffer.
    lastClientError = client.get()->errorMessage;
    return status;
}

}  // namespace

int addParamListener(asynPortDriver* port, ParamListener l) {
    if (port == nullptr || !l) {
        // Cannot be mistaken for a real handle, since the registry counts handles up from 1.
        return -1;
    }
    return port->impl()->paramListeners.add(std::move(l));
}

void removeParamListener(asynPortDriver* port, int handle) {
    if (port != nullptr) {
        // Waits for calls of the listener running in other threads, so the caller must not hold a
        // lock that the listener needs, such as the port lock.
        port->impl()->paramListeners.remove(handle);
    }
}

int addGenericPointerListener(asynPortDriver* port, int reason, int addr,
                              GenericPointerListener l) {
    if (port == nullptr || !l) {
        return -1;
    }
    // The listener is called only for pointers sent with exactly this reason and address.
    return port->impl()->pointerListeners.add(std::move(l), reason, addr);
}

void removeGenericPointerListener(asynPortDriver* port, int handle) {
    if (port != nullptr) {
        port->impl()->pointerListeners.remove(handle);
    }
}

asynStatus writeInt32(asynPortDriver* port, const char* drvInfo, epicsInt32 value, int addr) {
    return clientCall(port, drvInfo, addr,
                      [&](asynUser* user) { return port->writeInt32(user, value); });
}

asynStatus writeFloat64(asynPortDriver* port, const char* drvInfo, epicsFloat64 value, int addr) {
    return clientCall(port, drvInfo, addr,
                      [&](asynUser* user) { return port->writeFloat64(user, value); });
}

asynStatus writeOctet(asynPortDriver* port, const char* drvInfo, const std::string& value,
                      int addr) {
    return clientCall(port, drvInfo, addr, [&](asynUser* user) {
        size_t written = 0;
        // The base writeOctet stops at a NUL, so a string with one inside is stored only up to it.
        return port->writeOctet(user, value.c_str(), value.size(), &written);
    });
}

asynStatus readInt32(asynPortDriver* port, const char* drvInfo, epicsInt32* value, int addr) {
    return clientCall(port, drvInfo, addr,
                      [&](asynUser* user) { return port->readInt32(user, value); });
}

asynStatus readFloat64(asynPortDriver* port, const char* drvInfo, epicsFloat64* value, int addr) {
    return clientCall(port, drvInfo, addr,
                      [&](asynUser* user) { return port->readFloat64(user, value); });
}

asynStatus readOctet(asynPortDriver* port, const char* drvInfo, std::string* value, int addr) {
    // Returns before clientCall, so lastErrorMessage still gives the text of the call before.
    if (value == nullptr) {
        return asynError;
    }
    return clientCall(port, drvInfo, addr, [&](asynUser* user) {
        /* Grows the buffer until the text fits with room to spare. A text the driver gave
           (its length set) comes with any status, as the parameter's status goes with it. */
        const size_t noText = static_cast<size_t>(-1);
        for (size_t size = firstOctetBuffer;; size *= 2) {
            std::vector<char> buffer(size);
            size_t length = noText;
            int eom = 0;
            const asynStatus status = port->readOctet(user, buffer.data(), size, &length, &eom);
            // A text that fills the buffer may have been cut, so it is read again. With 300
            // characters, the first read gives 255, and 255 + 1 is not below 256; the second, with
            // 512 bytes, gives 300 and ends the loop. An unset length ends it at once and leaves
            // *value alone, and the largest buffer's text is taken even if cut. Each round calls
            // the driver again, under the same hold of the port lock.
            if (length == noText || length + 1 < size || size >= largestOctetBuffer) {
                if (length != noText) {
                    value->assign(buffer.data(), length);
                }
                return status;
            }
        }
    });
}

std::string lastErrorMessage() {
    return lastClientError;
}

asynStatus connect(asynPortDriver* port) {
    if (port == nullptr) {
        return asynError;
    }
    // Unlike clientCall, this resolves no parameter and leaves lastErrorMessage unchanged.
    ClientUser client(port, 0);
    port->lock();
    const asynStatus status = port->connect(client.get());
    port->unlock();
    return status;
}

asynStatus disconnect(asynPortDriver* port) {
    if (port == nullptr) {
        return asynError;
    }
    ClientUser client(port, 0);
    port->lock();
    const asynStatus status = port->disconnect(client.get());
    port->unlock();
    return status;
}

bool isConnected(asynPortDriver* port) {
    return port != nullptr && port->impl()->connection.connected();
}

void setSecondsBetweenPortConnect(asynPortDriver* port, double seconds) {
    if (port != nullptr) {
        port->impl()->connection.setSecondsBetweenPortConnect(seconds);
    }
}

int getTraceMask(asynPortDriver* port) {
    // The mask is atomic, so it is read and set without the port lock.
    return port != nullptr ? port->impl()->trace->mask.load() : ASYN_TRACE_ERROR;
}

void setTraceMask(asynPortDriver* port, int mask) {
    if (port != nullptr) {
        port->impl()->trace->mask.store(mask);
    }
}

}  // namespace asynTest
