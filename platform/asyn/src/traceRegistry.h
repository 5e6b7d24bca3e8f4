#ifndef INC_traceRegistry_H
#define INC_traceRegistry_H

#include <stdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "asynDriver.h"

namespace asynTraceRegistry {

/* Where traces go: stderr, stdout, the EPICS error log, or a file of the user's. */
enum class Destination { Stderr, Stdout, Errlog, File };

/* The trace settings of one port, shared by every asynUser of that port; the base settings
   have no port name. */
struct TraceTarget {
    explicit TraceTarget(std::string port) : portName(std::move(port)) {}
    ~TraceTarget();
    const std::string portName;
    std::atomic<int> mask{ASYN_TRACE_ERROR};
    std::atomic<int> ioMask{ASYN_TRACEIO_NODATA};
    std::atomic<int> infoMask{ASYN_TRACEINFO_TIME};
    std::mutex fileMutex;
    Destination destination = Destination::Stderr;  // guarded by fileMutex
    FILE* file = nullptr;                           // guarded by fileMutex; Destination::File
};

/* Makes a user trace with a port's settings until it is unregistered. */
void registerUser(const asynUser* pasynUser, std::shared_ptr<TraceTarget> target);
void unregisterUser(const asynUser* pasynUser);
/* The settings of a port by name, or of the base for an empty name; NULL for an unknown port. */
std::shared_ptr<TraceTarget> targetOfPort(const std::string& portName);

}  // namespace asynTraceRegistry

#endif
