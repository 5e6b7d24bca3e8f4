/* talvixIoc answers --help with its usage, refuses options it does not know and has the
   simulator's commands. */

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef TALVIX_IOC
#error "TALVIX_IOC must name the talvixIoc executable"
#endif

namespace {

// Runs the talvixIoc executable through a shell, once for each table row, and compares its exit
// code and the text of one output stream. The stream is chosen per row, so a usage text on the
// wrong stream fails the test.
struct IocRun {
    int exitCode;
    std::string output;
};

/* Runs a shell command line; output is what it writes to stdout. */
IocRun runCommand(const std::string& command) {
    IocRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    size_t length = 0;
    while ((length = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, length);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/* Runs talvixIoc with one argument; output is what it writes to the chosen stream. */
IocRun runIoc(const std::string& argument, bool captureStderr) {
    const std::string redirect = captureStderr ? " 2>&1 >/dev/null" : " 2>/dev/null";
    return runCommand(std::string("'") + TALVIX_IOC + "' '" + argument + "' </dev/null" + redirect);
}

TEST(IocUsage, HelpOnStdoutUnknownOptionRefused) {
    struct Case {
        const char* argument;
        bool captureStderr;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        {"--help", false, 0, "Usage: talvixIoc [--help] [script]\n"},
        {"-h", false, 0, "Usage: talvixIoc [--help] [script]\n"},
        {"--verbose", true, 2, "talvixIoc: unknown option --verbose\nUsage: talvixIoc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const IocRun run = runIoc(c.argument, c.captureStderr);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, ::testing::StartsWith(c.output));
        EXPECT_THAT(run.output, ::testing::HasSubstr("EPICS_DB_INCLUDE_PATH"));
    }
}

/* The stand-in IOC runs the simulator and has its commands that rehearse failures. */
TEST(IocUsage, TheSimulatorsCommandsAreThere) {
    const IocRun run =
        runCommand(std::string("printf 'tvxSimStallDma 0 1\\n' | '") + TALVIX_IOC + "' 2>&1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.output,
                ::testing::HasSubstr("tvxSimStallDma: the DMA of board 0 is stalled\n"));
}

}  // namespace
