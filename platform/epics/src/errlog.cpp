/*
 * Formats log messages and delivers them, within the caller's own call, to stderr and to the
 * registered listeners. The message functions all end in dispatch, which holds one recursive lock
 * while it writes and calls the listeners, so messages from different threads do not mix. Plain
 * and severity listeners share one list and are called in the order they were added.
 */
#include "errlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "errlogTest.h"
#include "formatString.h"
#include "neverDestroyed.h"

namespace {

struct Listener {
    errlogListener plain;  // one of plain and withSeverity is set
    errlogSevListener withSeverity;
    void* pPrivate;
};

// Recursive so that a listener may log; dispatch runs over a copy so that it may also
// add or remove listeners. Removal waits for a dispatch in progress in another thread. Both are
// never destroyed: drivers kept in objects of static storage still log from their destructors.
std::recursive_mutex& registryMutex() {
    static NeverDestroyed<std::recursive_mutex> mutex;
    return mutex.get();
}

std::vector<Listener>& listeners() {
    static NeverDestroyed<std::vector<Listener>> all;
    return all.get();
}

std::atomic<bool> consoleEnabled{true};

const char* severityName(errlogSevEnum severity) {
    switch (severity) {
        case errlogInfo:
            return "info";
        case errlogMinor:
            return "minor";
        case errlogMajor:
            return "major";
        case errlogFatal:
            return "fatal";
    }
    // Reached for a value outside the enum, which a caller can produce with a cast.
    return "unknown";
}

// Returns the length of the message without the prefix. With the console on,
// errlogSevPrintf(errlogMajor, "hot") prints "sevr=major hot", while listeners get "hot" and the
// result is 3. The lock is held throughout, so a listener must not wait for another thread that
// logs.
int dispatch(bool withPrefix, errlogSevEnum severity, const std::string& message) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    if (consoleEnabled.load()) {
        if (withPrefix) {
            std::fprintf(stderr, "sevr=%s %s", severityName(severity), message.c_str());
        } else {
            std::fputs(message.c_str(), stderr);
        }
    }
    const std::vector<Listener> snapshot = listeners();
    for (const Listener& listener : snapshot) {
        if (listener.plain != nullptr) {
            listener.plain(listener.pPrivate, message.c_str());
        } else {
            listener.withSeverity(listener.pPrivate, severity, message.c_str());
        }
    }
    return static_cast<int>(message.size());
}

// Drops the entries that match accepts and returns how many there were: with three entries and two
// matches one is kept, and 3 - 1 gives 2.
template <typename Match>
int removeListeners(Match match) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    std::vector<Listener>& all = listeners();
    const size_t before = all.size();
    std::vector<Listener> kept;
    for (const Listener& listener : all) {
        if (!match(listener)) {
            kept.push_back(listener);
        }
    }
    all.swap(kept);
    return static_cast<int>(before - all.size());
}

}  // namespace

// Carries no severity of its own: severity listeners see errlogInfo, and the console line has no
// prefix. A null format gives -1.
int errlogPrintf(const char* pformat, ...) {
    if (pformat == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, pformat);
    const std::string message = epicsStandIn::formatV(pformat, args);
    va_end(args);
    return dispatch(false, errlogInfo, message);
}

int errlogSevPrintf(const errlogSevEnum severity, const char* pformat, ...) {
    if (pformat == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, pformat);
    const std::string message = epicsStandIn::formatV(pformat, args);
    va_end(args);
    return dispatch(true, severity, message);
}

int errlogMessage(const char* message) {
    if (message == nullptr) {
        return -1;
    }
    return dispatch(false, errlogInfo, message);
}

// Duplicates are kept: a listener added twice is called twice per message, and one removal with
// the same pPrivate drops both.
void errlogAddListener(errlogListener listener, void* pPrivate) {
    if (listener == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    listeners().push_back(Listener{listener, nullptr, pPrivate});
}

int errlogRemoveListeners(errlogListener listener, void* pPrivate) {
    return removeListeners([&](const Listener& l) {
        return l.plain != nullptr && l.plain == listener && l.pPrivate == pPrivate;
    });
}

void errlogAddSevListener(errlogSevListener listener, void* pPrivate) {
    if (listener == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    listeners().push_back(Listener{nullptr, listener, pPrivate});
}

int errlogRemoveSevListeners(errlogSevListener listener, void* pPrivate) {
    return removeListeners([&](const Listener& l) {
        return l.withSeverity != nullptr && l.withSeverity == listener && l.pPrivate == pPrivate;
    });
}

// Needs no lock, as the flag is atomic; dispatch reads it once per message.
void errlogSetConsole(int enabled) {
    consoleEnabled.store(enabled != 0);
}

// Waits for a dispatch running in another thread. Delivery is synchronous, so there is no queue to
// empty, only the stream.
void errlogFlush(void) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    std::fflush(stderr);
}
