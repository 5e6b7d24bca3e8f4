/*
 * Keeps two process-wide maps, from port name to port and from user to port, behind one mutex. The
 * functions hold that mutex only for their own lookup or change, and the pointers they hand out do
 * not keep a port alive. The mutex is not recursive, so code that holds it must not call another
 * function here that locks it.
 */
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"
#include "errlog.h"
#include "neverDestroyed.h"

namespace asynPortRegistry {
namespace {

/* Both never destroyed: ports kept in objects of static storage leave them at exit. */
std::mutex& registryMutex() {
    static NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}

std::map<std::string, asynPortDriver*>& ports() {
    static NeverDestroyed<std::map<std::string, asynPortDriver*>> byName;
    return byName.get();
}

std::map<const asynUser*, asynPortDriver*>& users() {
    static NeverDestroyed<std::map<const asynUser*, asynPortDriver*>> byUser;
    return byUser.get();
}

}  // namespace

bool add(const std::string& name, asynPortDriver* port) {
    std::lock_guard<std::mutex> lock(registryMutex());
    // emplace does not replace an entry, so the first port keeps the name.
    if (!ports().emplace(name, port).second) {
        errlogPrintf("asynPortDriver: port %s already exists\n", name.c_str());
        return false;
    }
    return true;
}

void remove(const std::string& name, asynPortDriver* port) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = ports().find(name);
    // A port that lost the name to another must not take the other's entry away, hence the
    // comparison.
    if (found != ports().end() && found->second == port) {
        ports().erase(found);
    }
}

std::vector<asynPortDriver*> all() {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<asynPortDriver*> ports;
    // Qualified because the local vector hides the function of the same name.
    for (const auto& entry : asynPortRegistry::ports()) {
        ports.push_back(entry.second);
    }
    return ports;
}

void addUser(const asynUser* pasynUser, asynPortDriver* port) {
    std::lock_guard<std::mutex> lock(registryMutex());
    users()[pasynUser] = port;
}

void removeUser(const asynUser* pasynUser) {
    std::lock_guard<std::mutex> lock(registryMutex());
    users().erase(pasynUser);
}

asynPortDriver* portOfUser(const asynUser* pasynUser) {
    std::lock_guard<std::mutex> lock(registryMutex());
    // Only the address is compared; the user itself is not read.
    auto found = users().find(pasynUser);
    return found == users().end() ? nullptr : found->second;
}

}  // namespace asynPortRegistry

void* findAsynPortDriver(const char* portName) {
    // The map's key is a std::string, which cannot be built from a null pointer.
    if (portName == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(asynPortRegistry::registryMutex());
    auto found = asynPortRegistry::ports().find(portName);
    // The void pointer holds an asynPortDriver*, so callers must cast it back to exactly that
    // type.
    return found == asynPortRegistry::ports().end() ? nullptr : found->second;
}
