/* The simulator's IOC shell commands, to rehearse failures in a running IOC: unplug and plug the
   camera, stall the grabber's DMA, make SDK calls fail, pace the camera's read-out. Each prints
   one line saying what it did; with a bad argument it prints its usage and changes nothing.
   Registered by tvxSimRegister (tvxSimSupport.dbd), in the simulator's builds only. */

#include <stdio.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "epicsExport.h"
#include "iocsh.h"
#include "tvxSim.h"

namespace {

// Longest read-out tvxSimReadoutTime accepts. The usage text in readoutDef spells out the same 10
// seconds, so the two have to change together.
const double longestReadoutSeconds = 10.0;

// The camera commands ask this before they call tvxsim::camera(), so a number outside 0 to
// MaxChannels - 1 gets no further than the usage line. The usage texts give the range in literal
// numbers, to be kept in step with MaxChannels.
bool isChannel(int channel) {
    return channel >= 0 && channel < tvxsim::MaxChannels;
}

bool isBoard(int board) {
    return board >= 0 && board < tvxsim::MaxBoards;
}

void printUsage(const iocshFuncDef& def) {
    printf("Usage: %s\n", def.usage);
}

// iocshRegister keeps pointers to the definitions instead of copying them, so argument
// descriptions, argument arrays and iocshFuncDef objects all live at namespace scope. The three
// commands that take nothing but a channel share channelArgs.
const iocshArg channelArg = {"channel", iocshArgInt};
const iocshArg* const channelArgs[] = {&channelArg};

// The 1 is the number of entries in channelArgs. iocsh converts that many words and hands them
// over from args[0] on, so the count, the array and the indexes read in unplugCall belong
// together.
const iocshFuncDef unplugDef = {
    "tvxSimUnplug", 1, channelArgs,
    "tvxSimUnplug(channel): unplugs the camera on serial channel 0..15; it answers no call and "
    "sends no frame until tvxSimPlug"};

void unplugCall(const iocshArgBuf* args) {
    const int channel = args[0].ival;
    if (!isChannel(channel)) {
        printUsage(unplugDef);
        return;
    }
    tvxsim::camera(channel).unplug();
    printf("tvxSimUnplug: the camera on channel %d is unplugged\n", channel);
}

const iocshFuncDef plugDef = {
    "tvxSimPlug", 1, channelArgs,
    "tvxSimPlug(channel): plugs the camera on serial channel 0..15 in again, with the settings "
    "it had"};

void plugCall(const iocshArgBuf* args) {
    const int channel = args[0].ival;
    if (!isChannel(channel)) {
        printUsage(plugDef);
        return;
    }
    tvxsim::camera(channel).plug();
    printf("tvxSimPlug: the camera on channel %d is plugged in\n", channel);
}

const iocshFuncDef powerCycleDef = {
    "tvxSimPowerCycle", 1, channelArgs,
    "tvxSimPowerCycle(channel): switches the camera on serial channel 0..15 off and on again: "
    "plugged in, with the settings of power-on"};

void powerCycleCall(const iocshArgBuf* args) {
    const int channel = args[0].ival;
    if (!isChannel(channel)) {
        printUsage(powerCycleDef);
        return;
    }
    tvxsim::camera(channel).powerCycle();
    printf("tvxSimPowerCycle: the camera on channel %d is on again, with its power-on settings\n",
           channel);
}

const iocshArg boardArg = {"board", iocshArgInt};
const iocshArg stalledArg = {"stalled", iocshArgInt};
const iocshArg* const stallArgs[] = {&boardArg, &stalledArg};

const iocshFuncDef stallDef = {
    "tvxSimStallDma", 2, stallArgs,
    "tvxSimStallDma(board, stalled): stalled 1 stops the DMA of grabber board 0..15 (no picture "
    "arrives), 0 lets it run again"};

void stallCall(const iocshArgBuf* args) {
    const int board = args[0].ival;
    const int stalled = args[1].ival;
    // A stalled value other than 0 and 1 is refused instead of being taken as true: 2 prints the
    // usage and leaves the DMA as it was.
    if (!isBoard(board) || (stalled != 0 && stalled != 1)) {
        printUsage(stallDef);
        return;
    }
    tvxsim::board(board).stallDma(stalled == 1);
    printf("tvxSimStallDma: the DMA of board %d %s\n", board,
           stalled == 1 ? "is stalled" : "runs again");
}

const iocshArg operationArg = {"operation", iocshArgString};
const iocshArg codeArg = {"code", iocshArgInt};
const iocshArg timesArg = {"times", iocshArgInt};
const iocshArg* const failArgs[] = {&operationArg, &codeArg, &timesArg};

const iocshFuncDef failDef = {
    "tvxSimFail", 3, failArgs,
    "tvxSimFail(operation, code, times): the next calls of the SDK operation (e.g. "
    "TVX_SetRecordingState, Start_Aquire) fail with the nonzero code (e.g. 0x80000102): once "
    "for times 1 or left out, times N > 1 for N calls, -1 until tvxSimClearFaults"};

// Checks the numbers itself and leaves the name to tvxsim::failCall, which throws
// std::invalid_argument for an operation it does not know. The exception is caught here, so a
// mistyped name ends in a message and the usage line and not in an exception passing through the
// shell.
void failCall(const iocshArgBuf* args) {
    const char* operation = args[0].sval;
    // The shell delivers an int, in which a code such as 0x80000102 is negative; the conversion to
    // the unsigned DWORD restores its bits.
    const DWORD code = static_cast<DWORD>(args[1].ival);
    // iocsh passes 0 for an integer argument that was left out, so 0 stands for one call here.
    const int times = args[2].ival == 0 ? 1 : args[2].ival;
    // Code 0 is refused because clearCall uses it to take a fault back. Of the negative counts -1
    // alone has a meaning, so -2 and below are refused as well.
    if (operation == nullptr || code == 0 || times < -1) {
        printUsage(failDef);
        return;
    }
    try {
        // The tvxsim:: qualifier matters: the shell function around this line has the same name.
        tvxsim::failCall(operation, code, times);
    } catch (const std::invalid_argument&) {
        printf("tvxSimFail: %s is not an SDK operation of the simulator\n", operation);
        printUsage(failDef);
        return;
    }
    const unsigned hex = static_cast<unsigned>(code);
    if (times == -1) {
        printf("tvxSimFail: every call of %s fails with 0x%x until tvxSimClearFaults\n", operation,
               hex);
    } else if (times == 1) {
        printf("tvxSimFail: the next call of %s fails with 0x%x\n", operation, hex);
    } else {
        printf("tvxSimFail: the next %d calls of %s fail with 0x%x\n", times, operation, hex);
    }
}

const iocshArg* const clearArgs[] = {&operationArg};

const iocshFuncDef clearDef = {
    "tvxSimClearFaults", 1, clearArgs,
    "tvxSimClearFaults(operation): the calls of the SDK operation fail no more; without an "
    "operation, no call does"};

void clearCall(const iocshArgBuf* args) {
    const char* operation = args[0].sval;
    // A missing argument arrives as a null pointer and "" as an empty string; both mean all
    // operations.
    if (operation == nullptr || operation[0] == '\0') {
        tvxsim::clearFaults();
        printf("tvxSimClearFaults: no SDK call fails any more\n");
        return;
    }
    try {
        // Code 0 with 0 times removes the fault of this one operation. The call still checks the
        // name, so a misspelt operation is reported and not silently passed over.
        tvxsim::failCall(operation, 0, 0);
    } catch (const std::invalid_argument&) {
        printf("tvxSimClearFaults: %s is not an SDK operation of the simulator\n", operation);
        printUsage(clearDef);
        return;
    }
    printf("tvxSimClearFaults: %s fails no more\n", operation);
}

const iocshArg secondsArg = {"seconds", iocshArgDouble};
const iocshArg* const readoutArgs[] = {&channelArg, &secondsArg};

const iocshFuncDef readoutDef = {
    "tvxSimReadoutTime", 2, readoutArgs,
    "tvxSimReadoutTime(channel, seconds): the camera on serial channel 0..15 reads a frame out "
    "in more than 0 and at most 10 seconds (default 0.01); a frame takes the longer of its "
    "delay plus exposure and its read-out"};

void readoutCall(const iocshArgBuf* args) {
    const int channel = args[0].ival;
    const double seconds = args[1].dval;
    // The range test is written as a negated "inside" so that NaN is refused too: each comparison
    // with NaN is false, and the negation turns that into the usage line.
    if (!isChannel(channel) || !(seconds > 0 && seconds <= longestReadoutSeconds)) {
        printUsage(readoutDef);
        return;
    }
    // The camera takes whole nanoseconds: 0.01 s becomes 10000000. Rounding, unlike a plain cast,
    // does not lose a nanosecond when the product lands just below a whole number.
    tvxsim::camera(channel).setReadoutTime(static_cast<uint64_t>(std::llround(seconds * 1e9)));
    printf("tvxSimReadoutTime: the camera on channel %d reads out in %g s\n", channel, seconds);
}

}  // namespace

extern "C" {

void tvxSimRegister(void) {
    iocshRegister(&unplugDef, unplugCall);
    iocshRegister(&plugDef, plugCall);
    iocshRegister(&powerCycleDef, powerCycleCall);
    iocshRegister(&stallDef, stallCall);
    iocshRegister(&failDef, failCall);
    iocshRegister(&clearDef, clearCall);
    iocshRegister(&readoutDef, readoutCall);
}

// Makes the function known under its name to the registrar entry of the dbd file. It refers to a
// symbol with C linkage, hence the extern "C" block around both.
epicsExportRegistrar(tvxSimRegister);
}
