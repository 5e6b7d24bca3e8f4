/*
 * Checks the logging helpers and the scoped guards that the driver relies on, apart from the
 * driver itself. Log lines reach a test through a listener that the LogCapture fixture registers,
 * asyn traces through a TraceCapture object, and each test compares the exact texts, cuts and
 * severities. The folding of repeated lines is tested with made-up times, so no test has to wait.
 * The guard tests use a port that counts its lock depth, which shows the order in which publishing
 * and unlocking happen.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adLockKeeper.h"
#include "asynPortDriver.h"
#include "asynPortDriverTest.h"
#include "epicsMutex.h"
#include "errlogTest.h"
#include "fgGrabberBoardGS.h"
#include "tvxRefusal.h"
#include "tvxSim.h"
#include "utsDebug.h"
#include "utsLineFolder.h"

namespace {

struct Captured {
    errlogSevEnum severity;
    std::string text;
};

class LogCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        /* Nothing of an earlier test is folded into this one's lines. */
        uts::endRepeatedLines();
        errlogSetConsole(0);
        // The listener gets the fixture's own address, so TearDown has to remove it with the same
        // function and pointer before the fixture is gone.
        errlogAddSevListener(&LogCapture::onLog, this);
    }
    void TearDown() override {
        errlogRemoveSevListeners(&LogCapture::onLog, this);
        errlogSetConsole(1);
    }
    // Returns a copy made under the mutex, so a test can index it freely while further lines may
    // still arrive.
    std::vector<Captured> lines() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _lines;
    }

  private:
    // Static because the listener is a plain function; the object comes back through the pointer
    // given at registration.
    static void onLog(void* self, errlogSevEnum severity, const char* message) {
        LogCapture* capture = static_cast<LogCapture*>(self);
        std::lock_guard<std::mutex> guard(capture->_mutex);
        capture->_lines.push_back(Captured{severity, message});
    }
    std::mutex _mutex;
    std::vector<Captured> _lines;
};

/* The messages of the asyn traces made while it lives, kept off the console. */
class TraceCapture {
  public:
    TraceCapture() {
        asynTest::setTraceConsole(false);
        // The lambda holds this object's address. That is why copying is forbidden and why the
        // destructor removes the listener.
        _handle = asynTest::addTraceListener(
            [this](const char*, int, const char*, int, const char* message) {
                messages.push_back(message);
            });
    }
    ~TraceCapture() {
        asynTest::removeTraceListener(_handle);
        asynTest::setTraceConsole(true);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Not guarded by a mutex, so it suits traces made on the test's own thread. Copy it out before
    // the capture ends if it is needed later.
    std::vector<std::string> messages;

  private:
    int _handle;
};

struct LevelCase {
    uts::DebugLevel level;
    const char* name;
    errlogSevEnum severity;
};
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLevelTest : public LogCapture, public ::testing::WithParamInterface<LevelCase> {};

// The directory part of the path must not appear in the line. The two exported tables are indexed
// by the level and have to agree with what log prints, so a new level needs an entry in both.
TEST_P(LogLevelTest, PrintsTagLevelFileLineAndMessageAtTheLevelsSeverity) {
    const LevelCase& c = GetParam();
    uts::log(c.level, "MODULE", "/build/tree/src/file.cpp", 42, "value %d of %s", 7, "x");
    const std::vector<Captured> got = lines();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::string("MODULE [") + c.name + "] file.cpp:42 value 7 of x\n", got[0].text);
    EXPECT_EQ(c.severity, got[0].severity);
    EXPECT_STREQ(c.name, strDebugLevels[c.level]);
    EXPECT_EQ(c.severity, iocDebugLevels[c.level]);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LogLevelTest,
                         ::testing::Values(LevelCase{uts::DbgUnknown, "???", errlogInfo},
                                           LevelCase{uts::DbgCritical, "CRT", errlogFatal},
                                           LevelCase{uts::DbgError, "ERR", errlogMajor},
                                           LevelCase{uts::DbgWarning, "WRN", errlogMinor},
                                           LevelCase{uts::DbgInfo, "INF", errlogInfo},
                                           LevelCase{uts::DbgDebug, "DBG", errlogInfo},
                                           LevelCase{uts::DbgTrace, "TRC", errlogInfo},
                                           LevelCase{uts::DbgStack, "STK", errlogInfo}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             // Question marks are not allowed in a test name, so the unknown level
                             // gets a name of its own.
                             return std::string(
                                 info.param.level == uts::DbgUnknown ? "UNKNOWN" : info.param.name);
                         });

TEST_F(LogCapture, DriverLogAndTraceShareOneLineWithTheSourcesBaseName) {
    asynUser user{};
    std::vector<std::string> traced;
    int line = 0;
    {
        TraceCapture capture;
        // Holds the number of the line directly below, where TVX_LOG records its own position. The
        // two traces after it are expected at one and two lines further on, so these statements
        // must stay adjacent: even a blank line between them breaks the test.
        line = __LINE__ + 1;
        TVX_LOG(DbgError, "Driver is in wrong state!");
        TVX_TRACE(&user, "Camera busy.\n");
        TVX_TRACE(&user, "Camera in wrong state %d.", 3);
        // With the error bit off, a trace must not reach the listener. The mask is set back
        // afterwards, as it would otherwise stay off for later tests.
        pasynTrace->setTraceMask(nullptr, 0);
        TVX_TRACE(&user, "hidden with the error bit off");
        pasynTrace->setTraceMask(nullptr, ASYN_TRACE_ERROR);
        traced = capture.messages;
    }

    const std::string source = " shell_logging_test.cpp:";
    const std::vector<Captured> got = lines();
    // Only TVX_LOG writes to the system log; the traces go to asyn alone.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("TalvixGS [ERR]" + source + std::to_string(line) + " Driver is in wrong state!\n",
              got[0].text);
    // One message brought its own newline and the other did not, yet both end with exactly one.
    EXPECT_EQ(
        (std::vector<std::string>{
            "TalvixGS [ERR]" + source + std::to_string(line + 1) + " Camera busy.\n",
            "TalvixGS [ERR]" + source + std::to_string(line + 2) + " Camera in wrong state 3.\n"}),
        traced);
}

TEST_F(LogCapture, LongMessageIsCutTo254CharactersWithoutNewline) {
    const std::string message(300, 'm');
    uts::log(uts::DbgError, "TalvixGS", "f.cpp", 1, "%s", message.c_str());
    // 240 characters are below the limit by themselves, but the prefix of 23 characters brings the
    // line to 263. The limit of 254 thus applies to the finished line, of which 231 characters are
    // left for the message.
    uts::log(uts::DbgError, "TalvixGS", "f.cpp", 1, "%s", message.substr(0, 240).c_str());
    const std::vector<Captured> got = lines();
    ASSERT_EQ(2u, got.size());
    const std::string prefix = "TalvixGS [ERR] f.cpp:1 ";
    EXPECT_EQ(254u, got[0].text.size());
    EXPECT_EQ(prefix + std::string(254 - prefix.size(), 'm'), got[0].text);
    EXPECT_EQ(254u, got[1].text.size());
    EXPECT_NE('\n', got[1].text.back());
}

TEST_F(LogCapture, MessageAndLineThatFitKeepTheNewline) {
    const std::string prefix = "TalvixGS [ERR] f.cpp:1 ";
    // The longest message that still keeps its newline: 23 characters of prefix, 230 of message
    // and the newline make exactly 254.
    const std::string message(253 - prefix.size(), 'm');
    uts::log(uts::DbgError, "TalvixGS", "f.cpp", 1, "%s", message.c_str());
    const std::vector<Captured> got = lines();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(prefix + message + "\n", got[0].text);
}

TEST_F(LogCapture, ReportTracesTheErrorsOfItsUser) {
    asynUser user{};
    TraceCapture capture;
    uts::report(&user, uts::DbgCritical, "M", "f.cpp", 1, "critical %d", 1);
    uts::report(&user, uts::DbgError, "M", "f.cpp", 2, "error %d", 2);
    uts::report(&user, uts::DbgWarning, "M", "f.cpp", 3, "warning %d", 3);
    // Without a user there is nowhere to trace to, so the error reaches the log alone. All four
    // reports are logged, but only critical ones and errors that have a user are traced as well.
    uts::report(nullptr, uts::DbgError, "M", "f.cpp", 4, "error without a user");
    EXPECT_EQ(4u, lines().size());
    EXPECT_EQ(
        (std::vector<std::string>{"M [CRT] f.cpp:1 critical 1\n", "M [ERR] f.cpp:2 error 2\n"}),
        capture.messages);
}

/* What a LineFolder prints for the lines it takes at the given times, in milliseconds. */
class FolderRun {
  public:
    // The first argument, without the newline, is what the folder compares; the second is the full
    // text as it would be printed.
    void take(const std::string& line, int ms, bool foldable = true) {
        show(_folder.take(line.c_str(), (line + "\n").c_str(), errlogMajor, foldable, at(ms)),
             line);
    }
    /* Lines at their times, in order. */
    void takeAll(std::initializer_list<std::pair<const char*, int>> lines) {
        for (const auto& line : lines) {
            take(line.first, line.second);
        }
    }
    void flush(int ms) { show(_folder.flush(at(ms)), ""); }
    void end() { show(_folder.end(), ""); }
    std::vector<std::string> printed;

  private:
    // Times are computed from a number of milliseconds on a base one hour after the clock's zero,
    // so the results do not depend on the real clock.
    static uts::LineFolder::Clock::time_point at(int ms) {
        return uts::LineFolder::Clock::time_point() + std::chrono::hours(1) +
               std::chrono::milliseconds(ms);
    }
    void show(const uts::LineFolder::Output& out, const std::string& line) {
        // Counts come before the line itself, since they speak of lines that arrived earlier.
        for (const uts::LineFolder::Count& count : out.counts) {
            EXPECT_EQ(errlogMajor, count.severity);
            printed.push_back(count.text);
        }
        if (out.print) {
            printed.push_back(line + "\n");
        }
    }
    uts::LineFolder _folder;
};

TEST(LineFolder, RepeatsWithinASecondBecomeOneLineWithTheirCount) {
    FolderRun run;
    // A is printed at 0 and folded at 10 and 999; at 1000 its second is over, so its count
    // precedes B. B is folded at 1500 and 2100, and the latter, past the second, brings out the
    // count of 2 and starts a new second. The same happens at 2600 and 3200. At 5000 nothing is
    // pending, so B is printed in full again.
    run.takeAll({{"A", 0},
                 {"A", 10},
                 {"A", 999},
                 {"B", 1000},
                 {"B", 1500},
                 {"B", 2100},
                 {"B", 2600},
                 {"B", 3200},
                 {"B", 5000}});
    // Lines marked as not foldable are printed each time and do not start a count: the foldable C
    // at 5003 is still printed, and only the one at 5004 is folded.
    run.take("C", 5001, false);
    run.take("C", 5002, false);
    run.take("C", 5003);
    run.take("C", 5004);
    run.end();
    run.take("C", 5005);
    EXPECT_EQ((std::vector<std::string>{"A\n", "A (repeated 2 times)\n", "B\n",
                                        "B (repeated 2 times)\n", "B (repeated 2 times)\n", "B\n",
                                        "C\n", "C\n", "C\n", "C (repeated once)\n", "C\n"}),
              run.printed);
}

TEST(LineFolder, LinesThatTakeTurnsFoldAsWell) {
    FolderRun run;
    // Each line has its own count, so alternating does not defeat the folding. At 1001 the seconds
    // of both are over: A comes out with 3, including the one just taken, and B with the 2 it has
    // so far. The B at 1002 begins a new count, which end prints.
    run.takeAll(
        {{"A", 0}, {"B", 1}, {"A", 2}, {"B", 3}, {"A", 400}, {"B", 401}, {"A", 1001}, {"B", 1002}});
    run.end();
    EXPECT_EQ((std::vector<std::string>{"A\n", "B\n", "A (repeated 3 times)\n",
                                        "B (repeated 2 times)\n", "B (repeated once)\n"}),
              run.printed);
}

TEST(LineFolder, AFlushPrintsTheCountsWhoseSecondHasPassed) {
    FolderRun run;
    run.takeAll({{"A", 0}, {"A", 400}});
    // At 900 the second that began with the first A is not over, so nothing is printed. The flush
    // at 1000 prints the count, and the one at 3000 finds nothing left. By 3500 the line counts as
    // new.
    run.flush(900);
    run.flush(1000);
    run.flush(3000);
    run.take("A", 3500);
    EXPECT_EQ((std::vector<std::string>{"A\n", "A (repeated once)\n", "A\n"}), run.printed);
}

TEST(LineFolder, TheCountOfALongLineFitsTheLog) {
    const std::string longLine(300, 'x');
    uts::LineFolder folder;
    const auto now = uts::LineFolder::Clock::now();
    ASSERT_TRUE(
        folder.take(longLine.c_str(), longLine.substr(0, 254).c_str(), errlogMajor, true, now)
            .print);
    // The same line folds although the text given is empty, so the comparison uses the first
    // argument alone.
    EXPECT_FALSE(folder.take(longLine.c_str(), "", errlogMajor, true, now).print);
    const std::vector<uts::LineFolder::Count> counts = folder.end().counts;
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(254u, counts[0].text.size());
    // The suffix with its newline has 17 characters, so 237 of the line's own are kept to stay
    // within 254.
    EXPECT_EQ(std::string(254 - 17, 'x') + " (repeated once)\n", counts[0].text);
}

TEST_F(LogCapture, RefusalLogsOnceAndGivesTheClientTheSameReasonInItsBuffer) {
    // Filled beforehand so that a refusal that leaves the buffer untouched would be noticed. It
    // holds 15 characters and the terminator, which is where the expected text is cut.
    char buffer[16] = "stale";
    asynUser client{};
    client.errorMessage = buffer;
    client.errorMessageSize = sizeof(buffer);
    // Value-initialised, so its error buffer is null. This user and the null user must still get
    // the log line and the error code.
    asynUser noBuffer{};
    for (asynUser* user : {&client, &noBuffer, static_cast<asynUser*>(nullptr)}) {
        /* Each refusal on a log of its own: none is folded into a repeat of the one before. */
        uts::endRepeatedLines();
        EXPECT_EQ(asynError, TVX_REFUSE(user, DbgWarning, "Value %d is out of range.\n", 70000));
    }
    /* Cut to the buffer, without the line end. */
    EXPECT_STREQ("Value 70000 is ", buffer);
    const std::vector<Captured> got = lines();
    ASSERT_EQ(3u, got.size());
    for (const Captured& line : got) {
        EXPECT_EQ(errlogMinor, line.severity);
        EXPECT_EQ(0u, line.text.find("TalvixGS [WRN] ")) << line.text;
        const std::string end = " Value 70000 is out of range.\n";
        // The line's start and end are compared separately because the source position stands
        // between them. The size check comes first, as the subtraction below is unsigned and would
        // wrap on a short line.
        ASSERT_GE(line.text.size(), end.size());
        EXPECT_EQ(end, line.text.substr(line.text.size() - end.size()));
    }
}

class GrabberLogHookTest : public LogCapture {
  protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole
    // test.
    tvxsim::ResetGuard _sim;
};

TEST_F(GrabberLogHookTest, LevelOnePrintsAnErrorLineVerbatimOtherLevelsNothing) {
    fg::GrabberBoardGS grabber;
    grabber.writelog(0, nullptr, "dropped %d", 0);
    grabber.writelog(2, nullptr, "dropped %d", 2);
    // The doubled percent sign is formatted to one, while those inside the string argument must
    // come through unchanged. If the finished text were used as a format again, its %d would ask
    // for an argument that does not exist.
    grabber.writelog(1, nullptr, "board %d at 100%% load, %s", 3, "50% free %d");
    const std::vector<Captured> got = lines();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(errlogMajor, got[0].severity);
    EXPECT_EQ(0u, got[0].text.find("TalvixGS [ERR] "));
    const std::string message = "board 3 at 100% load, 50% free %d\n";
    ASSERT_GE(got[0].text.size(), message.size());
    EXPECT_EQ(message, got[0].text.substr(got[0].text.size() - message.size()));
}

TEST_F(GrabberLogHookTest, LongTextIsCutNotOverrun) {
    fg::GrabberBoardGS grabber;
    const std::string text(400, 't');
    grabber.writelog(1, nullptr, "%s", text.c_str());
    const std::vector<Captured> got = lines();
    ASSERT_EQ(1u, got.size());
    // Only a maximum is checked, because the prefix contains a source position whose length is not
    // fixed here. The run of 100 letters shows that the cut leaves a useful part.
    EXPECT_LE(got[0].text.size(), 254u);
    EXPECT_NE(std::string::npos, got[0].text.find(std::string(100, 't')));
}

/* A port that records how deep its lock is held and at which depth parameters are published. */
class DepthPort : public asynPortDriver {
  public:
    explicit DepthPort(const char* name) : asynPortDriver(name, 1, 0, 0, 0, 1, 0, 0) {}
    asynStatus lock() override {
        // Counted in a plain int, so the port is meant to be used by one thread.
        ++depth;
        return asynPortDriver::lock();
    }
    asynStatus unlock() override {
        --depth;
        return asynPortDriver::unlock();
    }
    using asynPortDriver::callParamCallbacks;
    asynStatus callParamCallbacks(int addr) override {
        publishedAt.push_back(depth);
        publishedAddr.push_back(addr);
        return asynPortDriver::callParamCallbacks(addr);
    }
    int depth = 0;
    std::vector<int> publishedAt;
    std::vector<int> publishedAddr;
};

TEST(ScopedGuards, CallbackCallerLeftByExceptionPublishesBeforeTheLockIsReleased) {
    DepthPort port("GUARD_EXC");
    EXPECT_THROW(
        {
            ad::Locker lock(&port, __FILE__, __LINE__);
            ad::ParametersCallbackCaller cb(&port, 0);
            EXPECT_EQ(1, port.depth);
            throw std::runtime_error("leave");
        },
        std::runtime_error);
    EXPECT_EQ(std::vector<int>{1}, port.publishedAt);
    EXPECT_EQ(std::vector<int>{0}, port.publishedAddr);
    EXPECT_EQ(0, port.depth);
}

TEST(ScopedGuards, UnLockerInsideLockerReleasesForItsScopeAndRetakes) {
    DepthPort port("GUARD_UNLOCK");
    {
        ad::Locker lock(&port);
        EXPECT_EQ(1, port.depth);
        {
            // Must stand inside a scope that holds the lock, as it gives up that lock and takes it
            // again at its end.
            ad::UnLocker unlock(&port, __FILE__, __LINE__);
            EXPECT_EQ(0, port.depth);
        }
        EXPECT_EQ(1, port.depth);
    }
    EXPECT_EQ(0, port.depth);
}

TEST(ScopedGuards, MutexLockerHoldsTheMutexForItsScope) {
    epicsMutex mutex;
    const auto lockedElsewhere = [&mutex] {
        bool taken = false;
        // The attempt has to come from another thread, because an epicsMutex is recursive and its
        // owner could take it again. The result is read after join, so the two threads do not race
        // for it.
        std::thread other([&] {
            taken = mutex.tryLock();
            if (taken) {
                mutex.unlock();
            }
        });
        other.join();
        return !taken;
    };
    {
        ad::MutexLocker lock(&mutex, __FILE__, __LINE__);
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere());
}

TEST(ScopedGuards, StackMeeterReportsTheProcessorTimeOfItsScopeOnce) {
    std::vector<unsigned long> reported;
    {
        uts::StackMeeter meeter([&reported](unsigned long ticks) { reported.push_back(ticks); });
        // Volatile keeps the compiler from dropping the loop, so there is some processor time to
        // measure.
        volatile unsigned long sink = 0;
        for (unsigned long i = 0; i < 1000000; ++i) {
            sink = sink + i;
        }
        EXPECT_TRUE(reported.empty());
    }
    ASSERT_EQ(1u, reported.size());
    // The ticks are unsigned, so a difference taken the wrong way round would wrap to a huge
    // number and exceed this bound of 60 seconds. No minimum is demanded, as a fast machine may
    // finish within one tick.
    EXPECT_LT(reported[0], static_cast<unsigned long>(CLOCKS_PER_SEC) * 60);
}

}  // namespace
