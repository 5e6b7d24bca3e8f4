/*
 * Checks how errlog hands messages to registered listeners. Each listener function appends to the
 * Log passed as its private pointer, so a test can compare who received what, and in which order.
 * The tests read the log straight after the call that sent the message, without a flush, and so
 * rely on delivery being finished when that call returns. The fixture silences the console for the
 * duration of each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "errlog.h"
#include "errlogTest.h"

namespace {

struct Received {
    std::string who;
    int severity;  // -1 for listeners without severity
    std::string message;
};

using Log = std::vector<Received>;

void firstPlain(void* pPrivate, const char* message) {
    static_cast<Log*>(pPrivate)->push_back({"plain1", -1, message});
}

void secondPlain(void* pPrivate, const char* message) {
    static_cast<Log*>(pPrivate)->push_back({"plain2", -1, message});
}

void withSeverity(void* pPrivate, errlogSevEnum severity, const char* message) {
    static_cast<Log*>(pPrivate)->push_back({"sev", static_cast<int>(severity), message});
}

class Errlog : public ::testing::Test {
  protected:
    void SetUp() override { errlogSetConsole(0); }
    // Listeners are removed by the pair of function and pointer. They have to go before log is
    // destroyed, or a later message would be appended to a dead vector. Pairs that a test never
    // registered do no harm here.
    void TearDown() override {
        errlogRemoveListeners(firstPlain, &log);
        errlogRemoveListeners(secondPlain, &log);
        errlogRemoveSevListeners(withSeverity, &log);
        errlogSetConsole(1);
    }
    Log log;
};

TEST_F(Errlog, ListenersGetEveryMessageInOrderOfRegistration) {
    errlogAddListener(firstPlain, &log);
    errlogAddSevListener(withSeverity, &log);
    errlogAddListener(secondPlain, &log);

    const std::pair<errlogSevEnum, const char*> messages[] = {
        {errlogInfo, "info 1\n"},
        {errlogMinor, "minor 2\n"},
        {errlogMajor, "major 3\n"},
        {errlogFatal, "fatal 4\n"},
    };
    for (const auto& m : messages) {
        errlogSevPrintf(m.first, "%s", m.second);
    }
    errlogPrintf("plain %d\n", 5);

    Log expected;
    for (const auto& m : messages) {
        // Both kinds of listener share one order of registration, so the one with severity comes
        // between the two plain ones. Five messages to three listeners make 15 entries.
        expected.push_back({"plain1", -1, m.second});
        expected.push_back({"sev", static_cast<int>(m.first), m.second});
        expected.push_back({"plain2", -1, m.second});
    }
    expected.push_back({"plain1", -1, "plain 5\n"});
    // A message printed without a severity reaches the severity listener as errlogInfo.
    expected.push_back({"sev", errlogInfo, "plain 5\n"});
    expected.push_back({"plain2", -1, "plain 5\n"});
    // Stops the test on a difference in length, since the loop indexes both vectors.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].who, expected[i].who) << i;
        EXPECT_EQ(log[i].severity, expected[i].severity) << i;
        EXPECT_EQ(log[i].message, expected[i].message) << i;
    }
}

TEST_F(Errlog, LongMessagesAreNotCut) {
    errlogAddListener(firstPlain, &log);
    const std::string longText(10000, 'x');
    // The return value counts the characters of the formatted message.
    EXPECT_EQ(errlogSevPrintf(errlogMajor, "%s", longText.c_str()), 10000);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, longText);
}

TEST_F(Errlog, RemovingReturnsHowManyWereRemoved) {
    Log other;
    errlogAddListener(firstPlain, &log);
    // The same pair may be registered twice, and one removal takes out both entries, hence the 2
    // below. The entry with the other pointer stays.
    errlogAddListener(firstPlain, &log);
    errlogAddListener(firstPlain, &other);
    errlogAddSevListener(withSeverity, &log);

    EXPECT_EQ(errlogRemoveListeners(firstPlain, &log), 2);
    EXPECT_EQ(errlogRemoveListeners(firstPlain, &log), 0);
    EXPECT_EQ(errlogRemoveSevListeners(withSeverity, &log), 1);
    errlogPrintf("after\n");
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(other.size(), 1u);
    // TearDown knows only log, so the listener on this local Log has to be removed here.
    EXPECT_EQ(errlogRemoveListeners(firstPlain, &other), 1);
}

TEST_F(Errlog, NullArgumentsAreRefused) {
    errlogAddListener(nullptr, &log);
    errlogAddSevListener(nullptr, &log);
    errlogAddListener(firstPlain, &log);
    EXPECT_LT(errlogMessage(nullptr), 0);
    EXPECT_EQ(errlogMessage("text"), 4);
    // Just one entry: the null listeners were not registered, and the null message was not
    // delivered.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "text");
    errlogFlush();
}

}  // namespace
