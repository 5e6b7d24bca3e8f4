/* The asyn commands of the IOC shell and the layout of a trace line, as asyn has them. */

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "asynShellCommands.h"
#include "asyn_test_port.h"
#include "epicsExport.h"
#include "iocsh.h"

extern "C" {
// Pointer to the registrar function; calling through it makes the asyn commands known to iocshCmd.
extern REGISTRAR pvar_func_asynRegister;
}

namespace {

class AsynShell : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, since iocshCmd can find the commands only
    // after they are registered.
    static void SetUpTestSuite() { pvar_func_asynRegister(); }
    // Returns what the command wrote to standard output, so an empty result means it printed
    // nothing there. Googletest allows one capture at a time; each call ends its own before it
    // returns.
    std::string run(const std::string& command) {
        testing::internal::CaptureStdout();
        iocshCmd(command.c_str());
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AsynShell, ReportDescribesOnePortOrAll) {
    TestPort first("SHELLPORT1");
    TestPort second("SHELLPORT2");
    const std::string one = run("asynReport 1 SHELLPORT1");
    // Position 0 means the report must begin with this text, not just contain it.
    EXPECT_EQ(0u, one.find("SHELLPORT1 multiDevice:Yes canBlock:No autoConnect:Yes\n"
                           "    enabled:Yes connected:Yes numberConnects 1\n"
                           "    traceMask:0x1 traceIOMask:0x0 traceInfoMask:0x1\n"
                           "Port: SHELLPORT1\n"))
        << one;
    EXPECT_NE(std::string::npos, one.find("name=INT, value is undefined")) << one;
    EXPECT_EQ(std::string::npos, one.find("SHELLPORT2"));

    // Without a port name the report covers both ports, and level 0 leaves out the mask lines that
    // level 1 printed.
    const std::string all = run("asynReport 0");
    EXPECT_NE(std::string::npos, all.find("SHELLPORT1 multiDevice:Yes")) << all;
    EXPECT_NE(std::string::npos, all.find("SHELLPORT2 multiDevice:Yes")) << all;
    EXPECT_EQ(std::string::npos, all.find("traceMask"));
    EXPECT_EQ("asynManager:report port NOSUCHPORT not found\n", run("asynReport 1 NOSUCHPORT"));
}

TEST_F(AsynShell, MasksAreSetByNumberOrByName) {
    TestPort port("SHELLPORT3");
    // Each row gives all three masks as they stand after its command. The rows build on each
    // other, so their order matters: 0x29 set in the third row is still expected in the last.
    // Names are combined bit by bit, with + or | between them, in either case and with or without
    // the prefix: ERROR+FLOW is 0x01 + 0x10 = 0x11, and error, driver and warning are 0x01 + 0x08
    // + 0x20 = 0x29.
    const struct {
        const char* command;
        int trace;
        int io;
        int info;
    } cases[] = {
        {"asynSetTraceMask SHELLPORT3 0 0x21", 0x21, 0, 1},
        {"asynSetTraceMask(\"SHELLPORT3\", -1, \"ERROR+FLOW\")", 0x11, 0, 1},
        {"asynSetTraceMask SHELLPORT3 0 \"ASYN_TRACE_ERROR|ASYN_TRACEIO_DRIVER|warning\"", 0x29, 0,
         1},
        {"asynSetTraceIOMask SHELLPORT3 0 \"ESCAPE+HEX\"", 0x29, 6, 1},
        {"asynSetTraceInfoMask SHELLPORT3 0 \"TIME+SOURCE\"", 0x29, 6, 5},
        {"asynSetTraceIOMask SHELLPORT3 0 1", 0x29, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ("", run(c.command));
        EXPECT_EQ(c.trace, pasynTrace->getTraceMask(port.self()));
        EXPECT_EQ(c.io, pasynTrace->getTraceIOMask(port.self()));
        EXPECT_EQ(c.info, pasynTrace->getTraceInfoMask(port.self()));
    }
    /* As in asyn, a name it cannot read is reported and the mask read so far is set. */
    const std::string refused = run("asynSetTraceMask SHELLPORT3 0 \"FLOW+LOUD\"");
    EXPECT_NE(std::string::npos, refused.find("Error: Mask string invalid at \"LOUD\"")) << refused;
    // FLOW was read before LOUD stopped the parse, so 0x10 replaces the former 0x29.
    EXPECT_EQ(ASYN_TRACE_FLOW, pasynTrace->getTraceMask(port.self()));
    EXPECT_EQ("asynManager:connectDevice port NOSUCHPORT not found\n",
              run("asynSetTraceMask NOSUCHPORT 0 1"));
    // The shell passes on no status, so the C function is called directly to check its return
    // value.
    EXPECT_EQ(-1, asynSetTraceMask("NOSUCHPORT", 0, 1));
}

/* Whether text is "YYYY/MM/DD HH:MM:SS.mmm " followed by rest. */
bool timeThen(const std::string& text, const std::string& rest) {
    // Each d stands for one digit; other characters must match as they are.
    const std::string layout = "dddd/dd/dd dd:dd:dd.ddd ";
    // The length is compared first, so that the offset given to compare and the indices in the
    // loop lie within text.
    if (text.size() != layout.size() + rest.size() ||
        text.compare(layout.size(), rest.size(), rest)) {
        return false;
    }
    for (size_t i = 0; i < layout.size(); ++i) {
        // Either branch is true on a mismatch. The cast is needed because isdigit is undefined for
        // negative char values.
        if (layout[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i]))
                             : text[i] != layout[i]) {
            return false;
        }
    }
    return true;
}

/* The text a trace writes to its file with the port's info mask. */
std::string traceText(TestPort& port, int infoMask, int line, const char* message) {
    char* text = nullptr;
    size_t size = 0;
    // The stream sets text and size when it is flushed or closed, so they are read only after the
    // port has been moved back to stderr.
    FILE* file = open_memstream(&text, &size);
    EXPECT_EQ(asynSuccess, pasynTrace->setTraceFile(port.self(), file));
    EXPECT_EQ(asynSuccess, pasynTrace->setTraceInfoMask(port.self(), infoMask));
    pasynTrace->printSource(port.self(), ASYN_TRACE_ERROR, "/abs/build/tree/dir/source.cpp", line,
                            "%s\n", message);
    EXPECT_EQ(asynSuccess, pasynTrace->setTraceFile(port.self(), stderr));
    std::string written(text, size);
    // The buffer of open_memstream is malloc'ed and belongs to the caller; written already holds a
    // copy.
    free(text);
    return written;
}

TEST(AsynTraceLine, TimeByDefaultThenWhatTheInfoMaskAdds) {
    TraceCapture capture;
    TestPort port("TRACEPORT");
    EXPECT_TRUE(timeThen(traceText(port, ASYN_TRACEINFO_TIME, 12, "plain"), "plain\n"));
    // The mask replaces the former one, so the time is gone, and the source shows as the bare file
    // name without its directories.
    EXPECT_EQ("[source.cpp:34] bare\n", traceText(port, ASYN_TRACEINFO_SOURCE, 34, "bare"));
    EXPECT_EQ("[TRACEPORT,0,0] [source.cpp:56] full\n",
              traceText(port, ASYN_TRACEINFO_PORT | ASYN_TRACEINFO_SOURCE, 56, "full"));
    // The thread's name and id vary from run to run, so only the shape is checked: an opening
    // bracket, a hexadecimal part after a comma, and the 6 characters of "] who\n" at the very
    // end.
    const std::string thread = traceText(port, ASYN_TRACEINFO_THREAD, 7, "who");
    EXPECT_EQ(0u, thread.find('[')) << thread;
    EXPECT_NE(std::string::npos, thread.find(",0x")) << thread;
    EXPECT_EQ(thread.size() - 6, thread.find("] who\n")) << thread;
}

}  // namespace
