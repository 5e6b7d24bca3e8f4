#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "asynDriver.h"
#include "asynPortDriverTest.h"
#include "callbackRegistry.h"
#include "formatString.h"
#include "traceRegistry.h"

namespace asynTraceRegistry {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<const asynUser*, std::shared_ptr<TraceTarget>> users;  // guarded by mutex
};

Registry& registry() {
    static Registry instance;
    return instance;
}

CallbackRegistry<asynTest::TraceListener>& listeners() {
    static CallbackRegistry<asynTest::TraceListener> instance;
    return instance;
}

std::atomic<bool> consoleEnabled{true};

std::shared_ptr<TraceTarget> targetOf(const asynUser* pasynUser) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.users.find(pasynUser);
    return found == r.users.end() ? nullptr : found->second;
}

// "YYYY/MM/DD HH:MM:SS.mmm", local time.
std::string timeText() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

int userMask(const asynUser* pasynUser) {
    auto target = targetOf(pasynUser);
    return target ? target->mask.load() : ASYN_TRACE_ERROR;
}

int getTraceMask(asynUser* pasynUser) {
    return userMask(pasynUser);
}

int setTraceMask(asynUser* pasynUser, int mask) {
    auto target = targetOf(pasynUser);
    if (!target) {
        return asynError;
    }
    target->mask.store(mask);
    return asynSuccess;
}

int emit(asynUser* pasynUser, int reason, const char* fileName, int line, const char* pformat,
         va_list args) {
    auto target = targetOf(pasynUser);
    const int mask = target ? target->mask.load() : ASYN_TRACE_ERROR;
    if ((reason & mask) == 0 || pformat == nullptr) {
        return 0;
    }
    const std::string message = epicsStandIn::formatV(pformat, args);
    const char* port = target ? target->portName.c_str() : "";
    if (consoleEnabled.load()) {
        std::string text = timeText() + " " + port + " ";
        if (fileName != nullptr) {
            text += std::string(fileName) + ":" + std::to_string(line) + " ";
        }
        text += message;
        std::fputs(text.c_str(), stderr);
    }
    listeners().callAll(port, reason, fileName != nullptr ? fileName : "", line, message.c_str());
    return 0;
}

int print(asynUser* pasynUser, int reason, const char* pformat, ...) {
    va_list args;
    va_start(args, pformat);
    const int status = emit(pasynUser, reason, nullptr, 0, pformat, args);
    va_end(args);
    return status;
}

int printSource(asynUser* pasynUser, int reason, const char* fileName, int line,
                const char* pformat, ...) {
    va_list args;
    va_start(args, pformat);
    const int status = emit(pasynUser, reason, fileName, line, pformat, args);
    va_end(args);
    return status;
}

asynTrace traceFunctions = {getTraceMask, setTraceMask, print, printSource};

}  // namespace

void registerUser(const asynUser* pasynUser, std::shared_ptr<TraceTarget> target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.users[pasynUser] = std::move(target);
}

void unregisterUser(const asynUser* pasynUser) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.users.erase(pasynUser);
}

}  // namespace asynTraceRegistry

asynTrace* pasynTrace = &asynTraceRegistry::traceFunctions;

namespace asynTest {

int addTraceListener(TraceListener l) {
    return asynTraceRegistry::listeners().add(std::move(l));
}

void removeTraceListener(int handle) {
    asynTraceRegistry::listeners().remove(handle);
}

void setTraceConsole(bool enabled) {
    asynTraceRegistry::consoleEnabled.store(enabled);
}

}  // namespace asynTest
