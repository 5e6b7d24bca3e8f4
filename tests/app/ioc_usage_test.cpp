/* talvixIoc answers --help with its usage and refuses options it does not know. */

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

/* Runs talvixIoc with one argument; output is what it writes to the chosen stream. */
IocRun runIoc(const std::string& argument, bool captureStderr) {
    // The order matters: stderr is first joined to the pipe, then stdout alone goes to /dev/null.
    // The other way round both would be discarded.
    const std::string redirect = captureStderr ? " 2>&1 >/dev/null" : " 2>/dev/null";
    const std::string command =
        std::string("'") + TALVIX_IOC + "' '" + argument + "' </dev/null" + redirect;
    // The exit code stays -1 when no pipe could be opened, which no table row expects.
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
    // Called after reading to the end, so the child cannot block on a full pipe while it is waited
    // for.
    const int status = pclose(pipe);
    // A run ended by a signal has no exit code and gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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

}  // namespace
