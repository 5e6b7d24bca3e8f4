#include "utsDebug.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "utsLineFolder.h"

extern "C" {
const char* const strDebugLevels[8] = {"???", "CRT", "ERR", "WRN", "INF", "DBG", "TRC", "STK"};
const errlogSevEnum iocDebugLevels[8] = {errlogInfo, errlogFatal, errlogMajor, errlogMinor,
                                         errlogInfo, errlogInfo,  errlogInfo,  errlogInfo};
}

namespace uts {

namespace {

const size_t LogBufferSize = 255;
const int LevelCount = sizeof(strDebugLevels) / sizeof(strDebugLevels[0]);

/* Both are constant-initialised and hold no memory outside themselves: log lines of objects that
   are destroyed at the program's end find them still there. */
std::mutex foldMutex;
LineFolder folder;

const char* baseName(const char* file) {
    const char* slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

/* "<module> [<level>] <file base name>:<line> <message>" into line, as long as it fits; the
   message formatted from format first, cut to LogBufferSize - 1 characters. False when formatting
   failed. The level has been checked. */
bool formatLine(char (&line)[LineFolder::KeySize], int level, const char* module, const char* file,
                int lineNumber, const char* format, va_list args) {
    char message[LogBufferSize];
    if (vsnprintf(message, sizeof(message), format, args) < 0) {
        return false;
    }
    /* Lines that do not fit are cut on purpose; only a formatting error stops the call. */
    return snprintf(line, sizeof(line), "%s [%s] %s:%d %s", module, strDebugLevels[level],
                    baseName(file), lineNumber, message) >= 0;
}

void print(const LineFolder::Output& out, errlogSevEnum severity, const char* text) {
    for (const LineFolder::Count& count : out.counts) {
        errlogSevPrintf(count.severity, "%s", count.text.c_str());
    }
    if (out.print) {
        errlogSevPrintf(severity, "%s", text);
    }
}

/* Logs a line unless it is folded into a count, and then, for an error of a user, traces it. */
void deliver(asynUser* pasynUser, int level, const char* module, const char* file, int lineNumber,
             const char* format, va_list args) {
    if (level < 0 || level >= LevelCount) {
        level = DbgUnknown;
    }
    char whole[LineFolder::KeySize];
    if (!formatLine(whole, level, module, file, lineNumber, format, args)) {
        return;
    }
    /* The line cut to the log's size, with its line end when it has room for it. */
    char text[LogBufferSize];
    snprintf(text, sizeof(text), "%.*s", static_cast<int>(sizeof(text) - 1), whole);
    const size_t length = strlen(text);
    if (length + 1 < sizeof(text)) {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    bool printed = false;
    {
        std::lock_guard<std::mutex> lock(foldMutex);
        const LineFolder::Output out = folder.take(whole, text, iocDebugLevels[level],
                                                   level != DbgCritical, LineFolder::Clock::now());
        print(out, iocDebugLevels[level], text);
        printed = out.print;
    }
    const bool error = level == DbgCritical || level == DbgError;
    if (printed && error && pasynUser != nullptr &&
        (pasynTrace->getTraceMask(pasynUser) & ASYN_TRACE_ERROR) != 0) {
        dropLineEnds(text);
        pasynTrace->printSource(pasynUser, ASYN_TRACE_ERROR, file, lineNumber, "%s\n", text);
    }
}

}  // namespace

void log(DebugLevel level, const char* module, const char* file, int line, const char* format,
         ...) {
    va_list args;
    va_start(args, format);
    deliver(nullptr, static_cast<int>(level), module, file, line, format, args);
    va_end(args);
}

void report(asynUser* pasynUser, DebugLevel level, const char* module, const char* file, int line,
            const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(pasynUser, static_cast<int>(level), module, file, line, format, args);
    va_end(args);
}

void flushRepeatedLines() {
    std::lock_guard<std::mutex> lock(foldMutex);
    print(folder.flush(LineFolder::Clock::now()), errlogInfo, "");
}

void endRepeatedLines() {
    std::lock_guard<std::mutex> lock(foldMutex);
    print(folder.end(), errlogInfo, "");
}

void trace(asynUser* pasynUser, const char* module, const char* file, int line, const char* format,
           ...) {
    if ((pasynTrace->getTraceMask(pasynUser) & ASYN_TRACE_ERROR) == 0) {
        return;
    }
    char text[LineFolder::KeySize];
    va_list args;
    va_start(args, format);
    const bool formatted = formatLine(text, DbgError, module, file, line, format, args);
    va_end(args);
    if (!formatted) {
        return;
    }
    text[LogBufferSize - 1] = '\0';
    dropLineEnds(text);
    pasynTrace->printSource(pasynUser, ASYN_TRACE_ERROR, file, line, "%s\n", text);
}

void dropLineEnds(char* text) {
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '\n') {
        text[--length] = '\0';
    }
}

StackLoger::StackLoger(std::string msg, std::string file, int line)
    : _msg(std::move(msg)), _file(std::move(file)), _line(line) {}

StackMeeter::StackMeeter(const StackMeeterCallback& cb) : _start(0), _callback(cb) {
    _start = clock();
}

StackMeeter::~StackMeeter() {
    if (_callback) {
        _callback(static_cast<unsigned long>(clock() - _start));
    }
}

}  // namespace uts
