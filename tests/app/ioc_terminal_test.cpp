/* talvixIoc on a terminal: line editing with history, kept in the history file. */

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#ifndef TALVIX_IOC
#error "TALVIX_IOC must name the talvixIoc executable"
#endif

namespace {

/* Counts the occurrences of `text` in `in`. */
size_t occurrences(const std::string& in, const std::string& text) {
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) {
        ++count;
    }
    return count;
}

TEST(IocTerminal, UpArrowRecallsTheLastLineAndTheHistoryIsKept) {
    char directory[] = "/tmp/ioc_terminal_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    const std::string historyFile = std::string(directory) + "/history";

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("EPICS_IOCSH_HISTFILE", historyFile.c_str(), 1);
        setenv("TVXTERM", "on the terminal", 1);
        execl(TALVIX_IOC, TALVIX_IOC, static_cast<char*>(nullptr));
        _exit(127);
    }
    /* The line, then the up arrow and Enter to run it again, then exit. */
    const std::string input = "epicsEnvShow TVXTERM\r\x1b[A\rexit\r";
    ASSERT_EQ(static_cast<ssize_t>(input.size()), write(terminal, input.data(), input.size()));

    /* Read until the shell has closed the terminal: only then is all it wrote read, however
       long this thread waited meanwhile. */
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        pollfd readable = {terminal, POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char buffer[512];
            const ssize_t length = read(terminal, buffer, sizeof buffer);
            if (length > 0) {
                output.append(buffer, static_cast<size_t>(length));
            }
            closed = length == 0 || (length < 0 && errno != EINTR);
        }
    }
    if (!closed) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);

    EXPECT_TRUE(closed) << "the shell did not end; it wrote:\n" << output;
    EXPECT_EQ(2u, occurrences(output, "TVXTERM=on the terminal")) << output;
    EXPECT_EQ(0u, occurrences(output, "not found")) << output;
    std::ifstream history(historyFile);
    std::stringstream kept;
    kept << history.rdbuf();
    EXPECT_EQ("epicsEnvShow TVXTERM\nepicsEnvShow TVXTERM\nexit\n", kept.str());
    unlink(historyFile.c_str());
    rmdir(directory);
}

}  // namespace
