#include "utsDebug.h"

#include <stdarg.h>
#include <stdio.h>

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

}  // namespace

void log(DebugLevel level, const char* module, const char* file, int line, const char* format,
         ...) {
    int index = static_cast<int>(level);
    if (index < 0 || index >= LevelCount) {
        index = DbgUnknown;
    }
    char message[LogBufferSize];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (length < 0) {
        return;
    }

    /* Lines that do not fit are cut on purpose; only a formatting error stops the call. */
    char text[LogBufferSize];
    if (snprintf(text, sizeof(text), "%s [%s] %s:%d %s\n", module, strDebugLevels[index], file,
                 line, message) < 0) {
        return;
    }
    errlogSevPrintf(iocDebugLevels[index], "%s", text);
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
