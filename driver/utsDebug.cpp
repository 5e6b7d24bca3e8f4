#include "utsDebug.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <utility>

extern "C" {
const char* const strDebugLevels[8] = {"???", "CRT", "ERR", "WRN", "INF", "DBG", "TRC", "STK"};
const errlogSevEnum iocDebugLevels[8] = {errlogInfo, errlogFatal, errlogMajor, errlogMinor,
                                         errlogInfo, errlogInfo,  errlogInfo,  errlogInfo};
}

namespace uts {

namespace {

const size_t LogBufferSize = 255;
const int LevelCount = sizeof(strDebugLevels) / sizeof(strDebugLevels[0]);

const char* baseName(const char* file) {
    const char* slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

/* "<module> [<level>] <file base name>:<line> <message>" into text, cut to its size; the message
   formatted from format first, cut to LogBufferSize - 1 characters. False when formatting failed.
   The level has been checked. */
bool formatLine(char (&text)[LogBufferSize], int level, const char* module, const char* file,
                int line, const char* format, va_list args) {
    char message[LogBufferSize];
    if (vsnprintf(message, sizeof(message), format, args) < 0) {
        return false;
    }
    /* Lines that do not fit are cut on purpose; only a formatting error stops the call. */
    return snprintf(text, sizeof(text), "%s [%s] %s:%d %s", module, strDebugLevels[level],
                    baseName(file), line, message) >= 0;
}

}  // namespace

void log(DebugLevel level, const char* module, const char* file, int line, const char* format,
         ...) {
    int index = static_cast<int>(level);
    if (index < 0 || index >= LevelCount) {
        index = DbgUnknown;
    }
    char text[LogBufferSize];
    va_list args;
    va_start(args, format);
    const bool formatted = formatLine(text, index, module, file, line, format, args);
    va_end(args);
    if (!formatted) {
        return;
    }
    /* The line end, when the line has room for it. */
    const size_t length = strlen(text);
    if (length + 1 < sizeof(text)) {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    errlogSevPrintf(iocDebugLevels[index], "%s", text);
}

void trace(asynUser* pasynUser, const char* module, const char* file, int line, const char* format,
           ...) {
    if ((pasynTrace->getTraceMask(pasynUser) & ASYN_TRACE_ERROR) == 0) {
        return;
    }
    char text[LogBufferSize];
    va_list args;
    va_start(args, format);
    const bool formatted = formatLine(text, DbgError, module, file, line, format, args);
    va_end(args);
    if (!formatted) {
        return;
    }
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
