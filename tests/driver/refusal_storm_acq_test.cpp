/* A client that repeats a refused write, as a slider dragged during a run does: the log shows the
   first refusal at once and then at most one line a second, with the count of what it folds. */

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>

#include "driverFixture.h"

namespace {

using drivertest::StartedDriverTest;

const char* const Refusal = "Settings couldn't be done in this state. Stop acquisition first!";
const int Writes = 2000;

/* How many refusals a log line stands for: 1, or the count of a folded line. */
int refusalsIn(const std::string& line) {
    const size_t count = line.find(" (repeated ");
    if (count == std::string::npos || line.compare(count, 16, " (repeated once)") == 0) {
        return 1;
    }
    return atoi(line.c_str() + count + 11);
}

class RefusalStormTest : public StartedDriverTest {};

TEST_F(RefusalStormTest, RepeatedRefusalsDuringARunFoldIntoALineASecond) {
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    clearCaptures();

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(asynError, write("BIN_X", 2));
    EXPECT_EQ(1, countLog(Refusal));
    EXPECT_TRUE(hasTrace(Refusal));
    for (int n = 1; n < Writes; ++n) {
        ASSERT_EQ(asynError, write("BIN_X", 2 + n % 7));
        ASSERT_EQ(Refusal, asynTest::lastErrorMessage());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    uts::endRepeatedLines();

    int lines = 0;
    int refusals = 0;
    for (const drivertest::LogLine& line : logLines()) {
        if (line.text.find(Refusal) != std::string::npos) {
            ++lines;
            refusals += refusalsIn(line.text);
        }
    }
    EXPECT_EQ(Writes, refusals);
    /* The first line, one a second after it, and the count left at the end. */
    EXPECT_LE(lines, 2 + static_cast<int>(seconds));
    int traced = 0;
    for (const drivertest::TraceLine& trace : traces()) {
        traced += trace.message.find(Refusal) != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(traced, 1);
    EXPECT_LE(traced, lines);
}

}  // namespace
