/*
 * Routes trace messages to a destination chosen per asynUser and implements the function table
 * behind pasynTrace. A registry maps users to shared TraceTarget settings, and a user without an
 * entry falls back to the base settings. Printing goes through emit, which tests the mask, builds
 * prefix and message, writes the text and then calls the trace listeners. The setters go through
 * settable, which refuses a non-NULL user whose settings belong to no port. The registry mutex
 * guards the user map, while each target's fileMutex guards its destination and file.
 */
#include <string.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "asynDriver.h"
#include "asynPortDriverTest.h"
#include "asynTimeText.h"
#include "callbackRegistry.h"
#include "epicsThread.h"
#include "errlog.h"
#include "formatString.h"
#include "neverDestroyed.h"
#include "traceRegistry.h"

namespace asynTraceRegistry {
namespace {

struct Registry {
    std::mutex mutex;
    // Several users may share one target, and a target stays alive as long as a map entry or a
    // running call holds it.
    std::map<const asynUser*, std::shared_ptr<TraceTarget>> users;  // guarded by mutex
    // The empty port name is what marks the base settings; ownsPort and prefix both test for it.
    std::shared_ptr<TraceTarget> base = std::make_shared<TraceTarget>("");
};

/* Never destroyed: ports kept in objects of static storage unregister from it at exit. */
Registry& registry() {
    static NeverDestroyed<Registry> instance;
    return instance.get();
}

CallbackRegistry<asynTest::TraceListener>& listeners() {
    static NeverDestroyed<CallbackRegistry<asynTest::TraceListener>> instance;
    return instance.get();
}

// Mutes stdout and stderr output only; the error log, trace files and listeners still get their
// messages.
std::atomic<bool> consoleEnabled{true};

/* The settings a user traces with: its port's, or the base ones. */
std::shared_ptr<TraceTarget> targetOf(const asynUser* pasynUser) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.users.find(pasynUser);
    // Returning a shared_ptr lets the caller go on using the settings after the registry lock is
    // released, even if the user is unregistered meanwhile.
    return found == r.users.end() ? r.base : found->second;
}

bool ownsPort(const asynUser* pasynUser, const TraceTarget& target) {
    return pasynUser == nullptr || !target.portName.empty();
}

/* The user's settings to change; NULL, with the user's error message, for a user no port owns
   (a NULL user changes the base settings). */
std::shared_ptr<TraceTarget> settable(asynUser* pasynUser, const char* function) {
    std::shared_ptr<TraceTarget> target = targetOf(pasynUser);
    if (ownsPort(pasynUser, *target)) {
        return target;
    }
    // pasynUser cannot be NULL here, because ownsPort accepts a NULL user. The message is cut to
    // the user's buffer size, and a user without a buffer gets just the NULL result.
    if (pasynUser->errorMessage != nullptr && pasynUser->errorMessageSize > 0) {
        snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize),
                 "asynManager:%s -- not connected to port.", function);
    }
    return nullptr;
}

const char* baseName(const char* file) {
    const char* slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// The current time as asyn prints it, with the space that follows it.
std::string timeText() {
    epicsTimeStamp now{};
    epicsTimeGetCurrent(&now);
    return asynTimeText(now) + " ";
}

/* What precedes a message, as the info mask asks. */
std::string prefix(int infoMask, const TraceTarget& target, const asynUser* pasynUser,
                   const char* file, int line) {
    std::string text;
    if (infoMask & ASYN_TRACEINFO_TIME) {
        text += timeText();
    }
    if ((infoMask & ASYN_TRACEINFO_PORT) && !target.portName.empty()) {
        const int addr = pasynUser != nullptr ? pasynUser->addr : 0;
        const int reason = pasynUser != nullptr ? pasynUser->reason : 0;
        text += "[" + target.portName + "," + std::to_string(addr) + "," + std::to_string(reason) +
                "] ";
    }
    if (infoMask & ASYN_TRACEINFO_SOURCE) {
        text += std::string("[") + baseName(file) + ":" + std::to_string(line) + "] ";
    }
    if (infoMask & ASYN_TRACEINFO_THREAD) {
        char thread[128];
        snprintf(thread, sizeof thread, "[%s,%p,%u] ", epicsThreadGetNameSelf(),
                 static_cast<void*>(epicsThreadGetIdSelf()), epicsThreadGetPrioritySelf());
        text += thread;
    }
    return text;
}

// fileMutex is held for the whole write, so setTraceFile cannot close or swap the file between the
// choice of destination and the flush, and messages for one target do not interleave.
void write(TraceTarget& target, const std::string& text) {
    std::lock_guard<std::mutex> lock(target.fileMutex);
    switch (target.destination) {
        case Destination::Errlog:
            // The text goes through "%s" because it is already formatted; a percent sign in it
            // must not be read as a conversion.
            errlogPrintf("%s", text.c_str());
            return;
        case Destination::File:
            std::fputs(text.c_str(), target.file);
            std::fflush(target.file);
            return;
        case Destination::Stdout:
        case Destination::Stderr:
            if (consoleEnabled.load()) {
                FILE* console = target.destination == Destination::Stdout ? stdout : stderr;
                std::fputs(text.c_str(), console);
                std::fflush(console);
            }
            return;
    }
}

// Returns the number of characters in prefix plus message, or 0 when the message is filtered out.
// One common bit is enough to pass: reason 0x10 passes mask 0x11 but not mask 0x01. The count is
// the same when console output is muted.
int emit(asynUser* pasynUser, int reason, const char* fileName, int line, const char* pformat,
         va_list args) {
    // The local shared_ptr keeps the target and its open file alive until the listeners have
    // returned.
    std::shared_ptr<TraceTarget> target = targetOf(pasynUser);
    if ((reason & target->mask.load()) == 0 || pformat == nullptr) {
        return 0;
    }
    const char* file = fileName != nullptr ? fileName : "";
    const std::string message = epicsStandIn::formatV(pformat, args);
    const std::string text =
        prefix(target->infoMask.load(), *target, pasynUser, file, line) + message;
    write(*target, text);
    // Listeners get the message without its prefix. They run after write has released fileMutex,
    // so a listener may itself trace or change the trace file.
    listeners().callAll(target->portName.c_str(), reason, file, line, message.c_str());
    return static_cast<int>(text.size());
}

/* Sets one of the masks of the user's settings. */
asynStatus setMask(asynUser* pasynUser, const char* function, std::atomic<int> TraceTarget::*field,
                   int mask) {
    std::shared_ptr<TraceTarget> target = settable(pasynUser, function);
    if (!target) {
        return asynError;
    }
    ((*target).*field).store(mask);
    return asynSuccess;
}

asynStatus setTraceMask(asynUser* pasynUser, int mask) {
    return setMask(pasynUser, "setTraceMask", &TraceTarget::mask, mask);
}

int getTraceMask(asynUser* pasynUser) {
    return targetOf(pasynUser)->mask.load();
}

asynStatus setTraceIOMask(asynUser* pasynUser, int mask) {
    return setMask(pasynUser, "setTraceIOMask", &TraceTarget::ioMask, mask);
}

int getTraceIOMask(asynUser* pasynUser) {
    return targetOf(pasynUser)->ioMask.load();
}

asynStatus setTraceInfoMask(asynUser* pasynUser, int mask) {
    return setMask(pasynUser, "setTraceInfoMask", &TraceTarget::infoMask, mask);
}

int getTraceInfoMask(asynUser* pasynUser) {
    return targetOf(pasynUser)->infoMask.load();
}

// Passes ownership of fp to the settings unless it is NULL, stdout or stderr: the file is closed
// when another destination replaces it or the settings are destroyed. NULL selects the error log.
asynStatus setTraceFile(asynUser* pasynUser, FILE* fp) {
    std::shared_ptr<TraceTarget> target = settable(pasynUser, "setTraceFile");
    if (!target) {
        return asynError;
    }
    std::lock_guard<std::mutex> lock(target->fileMutex);
    // Setting the same file again must not close it, since it stays in use below. The standard
    // streams are never stored in file, so they are not closed here.
    if (target->destination == Destination::File && target->file != fp) {
        std::fclose(target->file);
    }
    target->file = nullptr;
    if (fp == nullptr) {
        target->destination = Destination::Errlog;
    } else if (fp == stdout) {
        target->destination = Destination::Stdout;
    } else if (fp == stderr) {
        target->destination = Destination::Stderr;
    } else {
        target->destination = Destination::File;
        target->file = fp;
    }
    return asynSuccess;
}

FILE* getTraceFile(asynUser* pasynUser) {
    std::shared_ptr<TraceTarget> target = targetOf(pasynUser);
    std::lock_guard<std::mutex> lock(target->fileMutex);
    switch (target->destination) {
        case Destination::Stdout:
            return stdout;
        case Destination::Stderr:
            return stderr;
        case Destination::File:
            return target->file;
        // The error log has no FILE, so it is reported as NULL, the same value that selects it in
        // setTraceFile.
        default:
            return nullptr;
    }
}

int print(asynUser* pasynUser, int reason, const char* pformat, ...) {
    va_list args;
    va_start(args, pformat);
    // This call carries no source position, so with the source bit set the prefix shows "[:0] ".
    const int count = emit(pasynUser, reason, "", 0, pformat, args);
    va_end(args);
    return count;
}

int printSource(asynUser* pasynUser, int reason, const char* fileName, int line,
                const char* pformat, ...) {
    va_list args;
    va_start(args, pformat);
    const int count = emit(pasynUser, reason, fileName, line, pformat, args);
    va_end(args);
    return count;
}

// The initialisers are positional: their order must match the members of asynTrace.
asynTrace traceFunctions = {
    setTraceMask,     getTraceMask, setTraceIOMask, getTraceIOMask, setTraceInfoMask,
    getTraceInfoMask, setTraceFile, getTraceFile,   print,          printSource};

}  // namespace

TraceTarget::~TraceTarget() {
    if (destination == Destination::File) {
        std::fclose(file);
    }
}

// Registering a user again replaces its earlier settings. Passing the same target for several
// users makes them share masks and file.
void registerUser(const asynUser* pasynUser, std::shared_ptr<TraceTarget> target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.users[pasynUser] = std::move(target);
}

// Afterwards targetOf gives this user the base settings. The target's file is closed only when the
// last holder lets go of the target.
void unregisterUser(const asynUser* pasynUser) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.users.erase(pasynUser);
}

// Finds a port's settings through its registered users, by linear search; an empty name means the
// base settings. The result is NULL once no user of that port is registered.
std::shared_ptr<TraceTarget> targetOfPort(const std::string& portName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (portName.empty()) {
        return r.base;
    }
    for (const auto& user : r.users) {
        if (user.second->portName == portName) {
            return user.second;
        }
    }
    return nullptr;
}

}  // namespace asynTraceRegistry

asynTrace* pasynTrace = &asynTraceRegistry::traceFunctions;

namespace asynTest {

// The returned handle is what removeTraceListener needs; handles count up from 1.
int addTraceListener(TraceListener l) {
    return asynTraceRegistry::listeners().add(std::move(l));
}

// Waits for calls of this listener running in other threads, so the caller must not hold a lock
// that the listener needs to finish. An unknown handle is ignored.
void removeTraceListener(int handle) {
    asynTraceRegistry::listeners().remove(handle);
}

void setTraceConsole(bool enabled) {
    asynTraceRegistry::consoleEnabled.store(enabled);
}

}  // namespace asynTest
