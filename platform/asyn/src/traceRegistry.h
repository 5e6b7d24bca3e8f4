#ifndef INC_traceRegistry_H
#define INC_traceRegistry_H

#include <atomic>
#include <memory>
#include <string>

#include "asynDriver.h"

namespace asynTraceRegistry {

/* The trace settings of one port, shared by every asynUser of that port. */
struct TraceTarget {
    explicit TraceTarget(std::string port) : portName(std::move(port)) {}
    const std::string portName;
    std::atomic<int> mask{ASYN_TRACE_ERROR};
};

/* Makes a user trace with a port's settings until it is unregistered. */
void registerUser(const asynUser* pasynUser, std::shared_ptr<TraceTarget> target);
void unregisterUser(const asynUser* pasynUser);

}  // namespace asynTraceRegistry

#endif
