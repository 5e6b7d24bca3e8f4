/*
 * Provides the shell commands that report on ports and set their trace masks. A command's text
 * arguments pass through a small call function, which has parseMask turn a mask text into bits and
 * then calls the C function of the same command. Those C functions can also be called directly
 * with a number. Reports find ports through the port registry, and mask changes go to the trace
 * settings shared with the port. asynRegister makes the commands known to the shell.
 */
#include "asynShellCommands.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <string>

#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"
#include "epicsExport.h"
#include "iocsh.h"
#include "traceRegistry.h"

namespace {

struct MaskName {
    const char* name;
    int bit;
};

// Names are tried in table order and match as prefixes of the text, so a name that begins with
// another one would have to stand before it.
const MaskName traceNames[] = {{"ERROR", ASYN_TRACE_ERROR},     {"DEVICE", ASYN_TRACEIO_DEVICE},
                               {"FILTER", ASYN_TRACEIO_FILTER}, {"DRIVER", ASYN_TRACEIO_DRIVER},
                               {"FLOW", ASYN_TRACE_FLOW},       {"WARNING", ASYN_TRACE_WARNING}};
const MaskName ioNames[] = {{"NODATA", ASYN_TRACEIO_NODATA},
                            {"ASCII", ASYN_TRACEIO_ASCII},
                            {"ESCAPE", ASYN_TRACEIO_ESCAPE},
                            {"HEX", ASYN_TRACEIO_HEX}};
const MaskName infoNames[] = {{"TIME", ASYN_TRACEINFO_TIME},
                              {"PORT", ASYN_TRACEINFO_PORT},
                              {"SOURCE", ASYN_TRACEINFO_SOURCE},
                              {"THREAD", ASYN_TRACEINFO_THREAD}};

// Serves twice: as the help text of the command's definition and as the text parseMask prints for
// a mask it cannot read.
const char traceMaskUsage[] =
    "Set logging level bit mask, either as a number, or a combination of names.\n"
    "  mask bits\n"
    "    0x01 - ERROR\n"
    "    0x02 - DEVICE\n"
    "    0x04 - FILTER\n"
    "    0x08 - DRIVER\n"
    "    0x10 - FLOW\n"
    "    0x20 - WARNING\n"
    "\n"
    "  eg. the following are equivalent\n"
    "    asynSetTraceMask MYPORT -1 0x21\n"
    "    asynSetTraceMask MYPORT -1 \"WARNING+ERROR\"\n";
const char traceIOMaskUsage[] =
    "Set logging I/O print formatting bit mask, either as a number, or a combination of names.\n"
    "  mask bits\n"
    "    0x01 - ASCII\n"
    "    0x02 - ESCAPE\n"
    "    0x04 - HEX\n"
    "\n"
    "  eg. the following are equivalent\n"
    "    asynSetTraceIOMask MYPORT -1 0x6\n"
    "    asynSetTraceIOMask MYPORT -1 \"ESCAPE+HEX\"\n";
const char traceInfoMaskUsage[] =
    "Set logging info bit mask, either as a number, or a combination of names.\n"
    "  mask bits\n"
    "    0x01 - TIME\n"
    "    0x02 - PORT\n"
    "    0x04 - SOURCE\n"
    "    0x08 - THREAD\n"
    "\n"
    "  eg. the following are equivalent\n"
    "    asynSetTraceInfoMask MYPORT -1 0xf\n"
    "    asynSetTraceInfoMask MYPORT -1 \"TIME+PORT+SOURCE+THREAD\"\n";

/* Skips `word` at *text, ignoring case. */
bool skip(const char** text, const char* word) {
    // *text moves only on a match, so a caller can try one word after another from the same place.
    const size_t length = std::char_traits<char>::length(word);
    if (strncasecmp(*text, word, length) != 0) {
        return false;
    }
    *text += length;
    return true;
}

/* Numbers and names joined by '+' or '|', as asyn's shell reads masks; names may carry the
   prefixes ASYN_, TRACE_, TRACEIO_ or TRACEINFO_. Prints the usage for a part it cannot read. */
template <size_t N>
int parseMask(const char* text, const MaskName (&names)[N], const char* usage) {
    int mask = 0;
    // A missing mask argument counts as 0, which clears the mask.
    if (text == nullptr) {
        return mask;
    }
    do {
        char* end = nullptr;
        // Base 0 takes the notation from the prefix, so 0x21, 041 and 33 are the same mask. A sign
        // is read too: -1 sets all bits.
        const long number = strtol(text, &end, 0);
        if (end != text) {
            mask |= static_cast<int>(number);
            text = end;
            // Goes to the loop's condition, which looks for a separator after the number.
            continue;
        }
        // strtol leaves text in place when it finds no number, so blanks before a name are still
        // there.
        while (isspace(static_cast<unsigned char>(*text))) {
            ++text;
        }
        skip(&text, "ASYN_");
        // The results are dropped because prefixes are optional, and || stops at the first that
        // fits. "ASYN_TRACE_ERROR" becomes "TRACE_ERROR", then "ERROR".
        skip(&text, "TRACEINFO_") || skip(&text, "TRACEIO_") || skip(&text, "TRACE_");
        bool known = false;
        for (const MaskName& name : names) {
            if (skip(&text, name.name)) {
                mask |= name.bit;
                known = true;
                break;
            }
        }
        // Leaves text at the unreadable part for the message below. After a trailing separator
        // nothing is left, so no message is printed.
        if (!known) {
            break;
        }
        while (isspace(static_cast<unsigned char>(*text))) {
            ++text;
        }
    } while ((*text == '|' || *text == '+') && ++text);
    // The bits read so far are still returned: "ERROR+XYZ" prints the usage and gives 0x01.
    if (*text != '\0') {
        printf("%s\nError: Mask string invalid at \"%s\"\n", usage, text);
    }
    return mask;
}

/* The trace settings of a port, the base ones for no name; NULL (reported) for an unknown port. */
std::shared_ptr<asynTraceRegistry::TraceTarget> traceOf(const char* portName) {
    // A null name becomes the empty one, which selects the base settings.
    const std::string name = portName != nullptr ? portName : "";
    std::shared_ptr<asynTraceRegistry::TraceTarget> target = asynTraceRegistry::targetOfPort(name);
    if (!target) {
        printf("asynManager:connectDevice port %s not found\n", name.c_str());
    }
    return target;
}

/* One of the masks of a port, or of the base for no name; -1 for an unknown port. */
int setMask(const char* portName, std::atomic<int> asynTraceRegistry::TraceTarget::*field,
            int mask) {
    // The shared pointer keeps the settings alive during the store, even if the port goes away
    // meanwhile.
    std::shared_ptr<asynTraceRegistry::TraceTarget> target = traceOf(portName);
    if (!target) {
        return -1;
    }
    ((*target).*field).store(mask);
    return 0;
}

// Prints the flags first, connection and masks from level 1, and then lets the port's own report
// add its part with the same level.
void reportPort(asynPortDriver* port, int level) {
    asynPortDriverImpl& impl = *port->impl();
    printf("%s multiDevice:%s canBlock:%s autoConnect:%s\n", port->portName,
           (impl.asynFlags & ASYN_MULTIDEVICE) ? "Yes" : "No",
           (impl.asynFlags & ASYN_CANBLOCK) ? "Yes" : "No",
           impl.connection.autoConnect() ? "Yes" : "No");
    if (level >= 1) {
        printf("    enabled:Yes connected:%s numberConnects %lu\n",
               impl.connection.connected() ? "Yes" : "No", impl.connection.numberConnects());
        const asynTraceRegistry::TraceTarget& trace = *impl.trace;
        printf("    traceMask:0x%x traceIOMask:0x%x traceInfoMask:0x%x\n", trace.mask.load(),
               trace.ioMask.load(), trace.infoMask.load());
    }
    port->report(stdout, level);
}

const iocshArg reportArg0 = {"level", iocshArgInt};
const iocshArg reportArg1 = {"port", iocshArgString};
const iocshArg* const reportArgs[] = {&reportArg0, &reportArg1};
// The count must match the array, and the array's order fixes the indexes in reportCall: args[0]
// is the level, args[1] the port. An iocshArgInt is read through ival, an iocshArgString through
// sval.
const iocshFuncDef reportDef = {"asynReport", 2, reportArgs, nullptr};

const iocshArg maskArg0 = {"portName", iocshArgString};
const iocshArg maskArg1 = {"addr", iocshArgInt};
const iocshArg maskArg2 = {"mask", iocshArgString};
// One argument list serves all three mask commands. The mask is a string so that names are
// accepted besides numbers.
const iocshArg* const maskArgs[] = {&maskArg0, &maskArg1, &maskArg2};
const iocshFuncDef traceMaskDef = {"asynSetTraceMask", 3, maskArgs, traceMaskUsage};
const iocshFuncDef traceIOMaskDef = {"asynSetTraceIOMask", 3, maskArgs, traceIOMaskUsage};
const iocshFuncDef traceInfoMaskDef = {"asynSetTraceInfoMask", 3, maskArgs, traceInfoMaskUsage};

void reportCall(const iocshArgBuf* args) {
    asynReport(args[0].ival, args[1].sval);
}

// The mask is parsed before the port is looked up, so an unreadable mask is reported even for an
// unknown port.
void traceMaskCall(const iocshArgBuf* args) {
    asynSetTraceMask(args[0].sval, args[1].ival,
                     parseMask(args[2].sval, traceNames, traceMaskUsage));
}

void traceIOMaskCall(const iocshArgBuf* args) {
    asynSetTraceIOMask(args[0].sval, args[1].ival,
                       parseMask(args[2].sval, ioNames, traceIOMaskUsage));
}

void traceInfoMaskCall(const iocshArgBuf* args) {
    asynSetTraceInfoMask(args[0].sval, args[1].ival,
                         parseMask(args[2].sval, infoNames, traceInfoMaskUsage));
}

}  // namespace

extern "C" {

int asynReport(int level, const char* portName) {
    if (portName != nullptr && portName[0] != '\0') {
        asynPortDriver* port = static_cast<asynPortDriver*>(findAsynPortDriver(portName));
        if (port == nullptr) {
            printf("asynManager:report port %s not found\n", portName);
            // An unknown port is only printed; the command returns 0 in each case.
            return 0;
        }
        reportPort(port, level);
        return 0;
    }
    // all() returns a copy, so the registry's mutex is free while the reports print and take port
    // locks. Ports come in name order.
    for (asynPortDriver* port : asynPortRegistry::all()) {
        reportPort(port, level);
    }
    return 0;
}

// The address is ignored: the mask applies to the whole port, or to the base settings when no name
// is given. Returns -1 for an unknown port.
int asynSetTraceMask(const char* portName, int, int mask) {
    return setMask(portName, &asynTraceRegistry::TraceTarget::mask, mask);
}

int asynSetTraceIOMask(const char* portName, int, int mask) {
    return setMask(portName, &asynTraceRegistry::TraceTarget::ioMask, mask);
}

int asynSetTraceInfoMask(const char* portName, int, int mask) {
    return setMask(portName, &asynTraceRegistry::TraceTarget::infoMask, mask);
}

// Passes the definitions by address; they have static storage, as the shell goes on using them
// after this returns.
void asynRegister(void) {
    iocshRegister(&reportDef, reportCall);
    iocshRegister(&traceMaskDef, traceMaskCall);
    iocshRegister(&traceIOMaskDef, traceIOMaskCall);
    iocshRegister(&traceInfoMaskDef, traceInfoMaskCall);
}

// Exports the function under its name, so that a registrar entry in a database definition can have
// it called at IOC start.
epicsExportRegistrar(asynRegister);
}
