#ifndef UTS_DEBUG_H
#define UTS_DEBUG_H

#include <time.h>

#include <string>

#include <boost/function.hpp>

#include "asynDriver.h"
#include "errlog.h"

/* Level names and the error log severities they print with, indexed by uts::DebugLevel. */
extern "C" {
extern const char* const strDebugLevels[8];
extern const errlogSevEnum iocDebugLevels[8];
}

namespace uts {

enum DebugLevel {
    DbgUnknown = 0,
    DbgCritical = 1,
    DbgError = 2,
    DbgWarning = 3,
    DbgInfo = 4,
    DbgDebug = 5,
    DbgTrace = 6,
    DbgStack = 7
};

/* Prints "<module> [<level>] <file>:<line> <message>" through errlogSevPrintf, with the base
   name of the source file. The message and the line are each cut to 254 characters. A line that
   comes again within a second is folded into a count (LineFolder), unless it is critical: those
   come from the IOC shell, and each says why a driver is missing. */
void log(DebugLevel level, const char* module, const char* file, int line, const char* format, ...)
    __attribute__((format(__printf__, 5, 6)));

/* The same line, and for an error (critical or error level) of a user, the line again as the
   user's asyn error trace (ASYN_TRACE_ERROR); a folded line is neither. */
void report(asynUser* pasynUser, DebugLevel level, const char* module, const char* file, int line,
            const char* format, ...) __attribute__((format(__printf__, 6, 7)));

/* Prints the counts of folded lines whose second has passed. */
void flushRepeatedLines();
/* Prints the counts of folded lines at once; the lines that come next are printed whatever they
   are. */
void endRepeatedLines();

/* The same line, at ERR, as an asyn error trace of pasynUser (ASYN_TRACE_ERROR): printed when the
   user's trace mask has that bit, after what asyn itself puts first (the time by default). A
   newline that ends the message is the line's own. */
void trace(asynUser* pasynUser, const char* module, const char* file, int line, const char* format,
           ...) __attribute__((format(__printf__, 5, 6)));

/* Cuts the line ends ('\n') that close text. */
void dropLineEnds(char* text);

/* Marks a scope with a label, a file and a line for a debugger; prints nothing. */
class StackLoger {
  public:
    StackLoger(std::string msg, std::string file, int line);

  private:
    [[maybe_unused]] std::string _msg;
    [[maybe_unused]] std::string _file;
    [[maybe_unused]] int _line;
};

/* Calls its callback with the processor time that the whole process (every thread) used while
   its scope ran, in clock() ticks. */
class StackMeeter {
  public:
    typedef boost::function<void(unsigned long)> StackMeeterCallback;

    explicit StackMeeter(const StackMeeterCallback& cb);
    ~StackMeeter();

    StackMeeter(const StackMeeter&) = delete;
    StackMeeter& operator=(const StackMeeter&) = delete;

  private:
    clock_t _start;
    StackMeeterCallback _callback;
};

}  // namespace uts

#define UTS_LOG(module, level, ...) ::uts::log((level), (module), __FILE__, __LINE__, __VA_ARGS__)
/* The driver's, the state machine's and the grabber's log call. */
#define TVX_LOG(level, ...) UTS_LOG("TalvixGS", ::uts::level, __VA_ARGS__)
/* The driver's log line with its error trace on pasynUser (report). */
#define TVX_REPORT(pasynUser, level, ...) \
    ::uts::report((pasynUser), ::uts::level, "TalvixGS", __FILE__, __LINE__, __VA_ARGS__)
/* The driver's and the grabber's asyn error trace. */
#define TVX_TRACE(pasynUser, ...) \
    ::uts::trace((pasynUser), "TalvixGS", __FILE__, __LINE__, __VA_ARGS__)
#define UTS_SCOPE(label) ::uts::StackLoger utsScope_(label, __FILE__, __LINE__)

#endif
