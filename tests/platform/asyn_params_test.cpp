/*
 * Drives a port with two parameter lists, both directly through its set, get and callback methods
 * and as a client through the asynTest helpers, and checks statuses, traces and published values.
 * A set leaves a change pending, callParamCallbacks hands the pending changes of one list to the
 * listener, and the listener appends them to a vector the tests inspect. The default client writes
 * publish without a separate callback call. Googletest builds a new fixture for each test, so
 * parameters start undefined; within a test the order of calls matters, because values, pending
 * changes and recorded messages carry over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asyn_test_port.h"

namespace {

using asynTest::ParamValue;

class AsynParams : public ::testing::Test {
  protected:
    // The callback captures this and appends to published, so it must not outlive the fixture;
    // TearDown takes it off while port and published still exist.
    void SetUp() override {
        listener = asynTest::addParamListener(
            &port, [this](const ParamValue& v) { published.push_back(v); });
    }
    void TearDown() override { asynTest::removeParamListener(&port, listener); }

    // Declared before the port, so that it is built first and destroyed last and covers the port's
    // whole life.
    TraceCapture trace;
    TestPort port;
    // Needed by TearDown to remove the listener; -1 until SetUp has run.
    int listener = -1;
    // Values of both lists in the order of arrival; a test clears it to look at one round of
    // callbacks alone.
    std::vector<ParamValue> published;
};

/* Faults of the caller trace as errors; a value never set, as asyn has it, on the flow trace. */
TEST_F(AsynParams, BadCallsGetTheFrameworksStatusAndATrace) {
    epicsInt32 i = 0;
    double d = 0;
    std::string s;
    char text[8];
    struct Case {
        const char* what;
        std::function<asynStatus()> call;
        asynStatus expected;
        // Serves both as the trace mask set for the case and as the reason expected of its
        // message; rows that leave it out expect an error.
        int reason = ASYN_TRACE_ERROR;
    };
    // The lambdas refer to the locals above and run in the loop below, in this order. The rows for
    // values never set rely on no earlier row having stored anything: setIntegerParam(2, ...) is
    // refused, so intParam is still undefined when it is read.
    const Case cases[] = {
        {"list too high", [&] { return port.setIntegerParam(2, port.intParam, 1); },
         asynParamInvalidList},
        {"negative list", [&] { return port.getDoubleParam(-1, port.doubleParam, &d); },
         asynParamInvalidList},
        {"index too high", [&] { return port.setIntegerParam(99, 1); }, asynParamBadIndex},
        {"negative index", [&] { return port.getStringParam(-1, s); }, asynParamBadIndex},
        {"int to double", [&] { return port.setIntegerParam(port.doubleParam, 1); },
         asynParamWrongType},
        {"double to int", [&] { return port.setDoubleParam(port.intParam, 1.0); },
         asynParamWrongType},
        {"string to int", [&] { return port.setStringParam(port.intParam, "x"); },
         asynParamWrongType},
        {"int to pointer", [&] { return port.setIntegerParam(port.pointerParam, 1); },
         asynParamWrongType},
        {"get int of string", [&] { return port.getIntegerParam(port.stringParam, &i); },
         asynParamWrongType},
        {"int never set", [&] { return port.getIntegerParam(port.intParam, &i); },
         asynParamUndefined, ASYN_TRACE_FLOW},
        {"double never set", [&] { return port.getDoubleParam(port.doubleParam, &d); },
         asynParamUndefined, ASYN_TRACE_FLOW},
        {"string never set", [&] { return port.getStringParam(port.stringParam, 8, text); },
         asynParamUndefined, ASYN_TRACE_FLOW},
        {"null int destination", [&] { return port.getIntegerParam(port.intParam, nullptr); },
         asynError},
        {"null string value",
         [&] { return port.setStringParam(port.stringParam, static_cast<const char*>(nullptr)); },
         asynError},
        {"no room for text", [&] { return port.getStringParam(port.stringParam, 0, text); },
         asynError},
        {"null text buffer", [&] { return port.getStringParam(port.stringParam, 8, nullptr); },
         asynError},
        {"callbacks of a missing list", [&] { return port.callParamCallbacks(2, 2); },
         asynParamInvalidList},
    };
    for (const Case& c : cases) {
        // The mask is narrowed to the one expected reason, so a value never set must trace with
        // the flow bit on and the error bit off.
        asynTest::setTraceMask(&port, c.reason);
        trace.messages.clear();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // Stops the test on a mismatch, since messages[0] is read next.
        ASSERT_EQ(trace.messages.size(), 1u) << c.what;
        EXPECT_EQ(trace.messages[0].reason, c.reason) << c.what;
        EXPECT_EQ(trace.messages[0].port, "TESTPORT") << c.what;
        EXPECT_NE(trace.messages[0].text.find("port=TESTPORT"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(published.empty());
}

TEST_F(AsynParams, ParametersHaveOneIndexInEveryList) {
    int index = -1;
    // A duplicate name is refused but still yields the index of the existing parameter: index goes
    // from -1 to intParam.
    EXPECT_EQ(port.createParam("INT", asynParamInt32, &index), asynParamAlreadyExists);
    EXPECT_EQ(index, port.intParam);

    int added = -1;
    // Created through list 1, yet it must turn up in lists 0 and 1 under the same index, the one
    // after pointerParam.
    ASSERT_EQ(port.createParam(1, "ADDED", asynParamInt32, &added), asynSuccess);
    EXPECT_EQ(added, port.pointerParam + 1);
    for (int list = 0; list < 2; ++list) {
        int found = -1;
        EXPECT_EQ(port.findParam(list, "ADDED", &found), asynSuccess);
        EXPECT_EQ(found, added);
        // Storing a value shows that the new index is usable in the list, not merely found there.
        EXPECT_EQ(port.setIntegerParam(list, added, list), asynSuccess);
    }
    EXPECT_EQ(port.findParam("MISSING", &index), asynParamNotFound);
    EXPECT_EQ(port.findParam(2, "INT", &index), asynParamInvalidList);
    EXPECT_EQ(port.createParam(2, "OTHER", asynParamInt32, &index), asynParamInvalidList);
    // A null name or a null index pointer gives the general asynError, not one of the asynParam
    // statuses.
    EXPECT_EQ(port.createParam(nullptr, asynParamInt32, &index), asynError);
    EXPECT_EQ(port.createParam("NOINDEX", asynParamInt32, nullptr), asynError);

    const char* name = nullptr;
    asynParamType type = asynParamNotDefined;
    EXPECT_EQ(port.getParamName(port.stringParam, &name), asynSuccess);
    EXPECT_STREQ(name, "STR");
    EXPECT_EQ(port.getParamType(1, port.doubleParam, &type), asynSuccess);
    EXPECT_EQ(type, asynParamFloat64);
    EXPECT_EQ(port.getParamName(99, &name), asynParamBadIndex);
}

TEST_F(AsynParams, OnlyChangedValuesArePublishedInIndexOrder) {
    // Set in the order string, double, integer, the reverse of their indices, so the order of
    // arrival checked below cannot come from the order of the sets.
    port.setStringParam(port.stringParam, "first");
    port.setDoubleParam(port.doubleParam, 1.5);
    port.setIntegerParam(port.intParam, 5);
    ASSERT_EQ(port.callParamCallbacks(), asynSuccess);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].index, port.intParam);
    EXPECT_EQ(published[0].type, asynParamInt32);
    EXPECT_EQ(published[0].ival, 5);
    EXPECT_EQ(published[1].index, port.doubleParam);
    EXPECT_EQ(published[1].dval, 1.5);
    EXPECT_EQ(published[2].index, port.stringParam);
    EXPECT_EQ(published[2].sval, "first");

    published.clear();
    // Storing an equal value is no change, whether the string comes as a char pointer or as a
    // std::string; that leaves the step from 1.5 to 2.5 to publish.
    port.setIntegerParam(port.intParam, 5);
    port.setStringParam(port.stringParam, std::string("first"));
    port.setDoubleParam(port.doubleParam, 2.5);
    port.callParamCallbacks();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].index, port.doubleParam);
    EXPECT_EQ(published[0].dval, 2.5);

    published.clear();
    // The round before used up the change to 2.5, so with no set in between there is nothing to
    // pass on.
    port.callParamCallbacks();
    EXPECT_TRUE(published.empty());
}

TEST_F(AsynParams, ListsAreSeparate) {
    port.setIntegerParam(1, port.intParam, 7);
    // A round for list 0 neither publishes the change waiting in list 1 nor drops it: the next
    // call still delivers the 7.
    port.callParamCallbacks(0);
    EXPECT_TRUE(published.empty());
    port.callParamCallbacks(1);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].list, 1);
    EXPECT_EQ(published[0].ival, 7);

    epicsInt32 value = 0;
    EXPECT_EQ(port.getIntegerParam(0, port.intParam, &value), asynParamUndefined);
    EXPECT_EQ(port.getIntegerParam(1, port.intParam, &value), asynSuccess);
    EXPECT_EQ(value, 7);
}

TEST_F(AsynParams, StringsAreCutToTheCallersBuffer) {
    port.setStringParam(port.stringParam, "abcdefgh");
    char text[4];
    // The size includes the terminator, so 4 bytes take "abc" and a null. Cutting the text counts
    // as success.
    ASSERT_EQ(port.getStringParam(port.stringParam, sizeof text, text), asynSuccess);
    EXPECT_STREQ(text, "abc");
}

TEST_F(AsynParams, DefaultWritesStoreAndPublishAtTheClientsAddress) {
    // The last argument is the address, which picks the list: 1 stores into list 1 and leaves list
    // 0 undefined, as the read at address 0 shows. No callParamCallbacks follows here, so the
    // entry in published comes from the write itself.
    ASSERT_EQ(asynTest::writeInt32(&port, "INT", 3, 1), asynSuccess);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].list, 1);
    EXPECT_EQ(published[0].ival, 3);
    epicsInt32 i = 0;
    EXPECT_EQ(asynTest::readInt32(&port, "INT", &i, 1), asynSuccess);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(asynTest::readInt32(&port, "INT", &i, 0), asynParamUndefined);

    double d = 0;
    EXPECT_EQ(asynTest::writeFloat64(&port, "DBL", 0.25), asynSuccess);
    EXPECT_EQ(asynTest::readFloat64(&port, "DBL", &d), asynSuccess);
    EXPECT_EQ(d, 0.25);

    // Long enough to show up a smaller fixed buffer on the way in or out, since all 3000
    // characters must come back.
    const std::string longText(3000, 'q');
    std::string s;
    EXPECT_EQ(asynTest::writeOctet(&port, "STR", longText), asynSuccess);
    EXPECT_EQ(asynTest::readOctet(&port, "STR", &s), asynSuccess);
    EXPECT_EQ(s, longText);
}

TEST_F(AsynParams, BadClientCallsAreRefused) {
    epicsInt32 i = 0;
    EXPECT_EQ(asynTest::writeInt32(&port, "NOSUCH", 1), asynError);
    // Addresses 0 and 1 have lists, so 2 is the first one out of range.
    EXPECT_EQ(asynTest::writeInt32(&port, "INT", 1, 2), asynError);
    EXPECT_EQ(asynTest::writeFloat64(&port, "INT", 1.0), asynParamWrongType);
    EXPECT_EQ(asynTest::writeInt32(nullptr, "INT", 1), asynError);
    EXPECT_EQ(asynTest::writeInt32(&port, nullptr, 1), asynError);
    EXPECT_EQ(asynTest::readInt32(&port, "INT", nullptr), asynError);
    EXPECT_EQ(asynTest::readOctet(&port, "STR", nullptr), asynError);
    EXPECT_TRUE(published.empty());

    // Called on the port itself, without the helpers, so that the null user reaches the methods.
    EXPECT_EQ(port.readInt32(nullptr, &i), asynError);
    EXPECT_EQ(port.writeInt32(nullptr, 1), asynError);
    EXPECT_EQ(port.writeOctet(nullptr, "x", 1, nullptr), asynError);
    EXPECT_EQ(port.drvUserCreate(nullptr, "INT", nullptr, nullptr), asynError);
    asynUser user{};
    user.reason = port.stringParam;
    char text[4];
    // Starts at a value other than 0, so the check below shows that a refused transfer reports no
    // bytes instead of leaving the count alone.
    size_t n = 99;
    EXPECT_EQ(port.readOctet(&user, text, 0, &n, nullptr), asynError);
    EXPECT_EQ(port.writeOctet(&user, nullptr, 4, &n), asynError);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(port.getAddress(&user, nullptr), asynError);
}

TEST_F(AsynParams, AZeroedUserWritesAddressZero) {
    // Not connected to the port through pasynManager; drvUserCreate fills in the reason from the
    // name, and the zeroed user then writes to list 0.
    asynUser user{};
    ASSERT_EQ(port.drvUserCreate(&user, "STR", nullptr, nullptr), asynSuccess);
    EXPECT_EQ(user.reason, port.stringParam);
    size_t written = 0;
    // The length decides, not the terminator: 3 of the 6 characters are stored and counted.
    EXPECT_EQ(port.writeOctet(&user, "abcdef", 3, &written), asynSuccess);
    EXPECT_EQ(written, 3u);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].list, 0);
    EXPECT_EQ(published[0].sval, "abc");

    // Room for one character and the terminator, so the stored "abc" is read as "a" with a count
    // of 1; the end flag is set although the text was cut.
    char text[2];
    size_t read = 0;
    int eom = 0;
    EXPECT_EQ(port.readOctet(&user, text, sizeof text, &read, &eom), asynSuccess);
    EXPECT_STREQ(text, "a");
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(eom, ASYN_EOM_END);

    int addr = -1;
    EXPECT_EQ(port.getAddress(port.self(), &addr), asynSuccess);
    EXPECT_EQ(addr, 0);
}

TEST_F(AsynParams, WriteFailureFillsTheClientsErrorMessage) {
    // The client owns the buffer and states its size. At most 15 characters and a terminator fit,
    // so the two length checks ask that something was written and that it ends within the 16
    // bytes.
    char message[16];
    asynUser user{};
    user.errorMessage = message;
    user.errorMessageSize = sizeof message;
    user.reason = port.intParam;
    EXPECT_EQ(port.writeFloat64(&user, 1.0), asynParamWrongType);
    EXPECT_GT(std::string(message).size(), 0u);
    EXPECT_LT(std::string(message).size(), sizeof message);
}

}  // namespace

/* A parameter's status goes with its value: to listeners, to gets and to client reads, and a
   new status alone is a change to publish; a parameter never set publishes nothing. */
TEST_F(AsynParams, StatusTravelsWithTheValue) {
    // The integer and the string get a value in list 1 while the double stays undefined, so its
    // status is accepted below but not published. Clearing published then drops this first round.
    port.setIntegerParam(1, port.intParam, 3);
    port.setStringParam(1, port.stringParam, "kept");
    port.callParamCallbacks(1, 1);
    published.clear();

    EXPECT_EQ(port.setParamStatus(1, port.intParam, asynDisconnected), asynSuccess);
    EXPECT_EQ(port.setParamStatus(1, port.stringParam, asynError), asynSuccess);
    EXPECT_EQ(port.setParamStatus(1, port.doubleParam, asynDisconnected), asynSuccess);
    port.callParamCallbacks(1, 1);
    ASSERT_EQ(published.size(), 2u) << "the double was never set";
    EXPECT_EQ(published[0].index, port.intParam);
    EXPECT_EQ(published[0].ival, 3);
    EXPECT_EQ(published[0].status, asynDisconnected);
    EXPECT_EQ(published[1].sval, "kept");
    EXPECT_EQ(published[1].status, asynError);

    // Starts at 0, so the 3 shows that the get fills its destination even when it returns the
    // parameter's status instead of asynSuccess.
    epicsInt32 value = 0;
    EXPECT_EQ(port.getIntegerParam(1, port.intParam, &value), asynDisconnected);
    EXPECT_EQ(value, 3);
    std::string text;
    EXPECT_EQ(asynTest::readOctet(&port, "STR", &text, 1), asynError);
    EXPECT_EQ(text, "kept");
    value = 0;
    EXPECT_EQ(asynTest::readInt32(&port, "INT", &value, 1), asynDisconnected);
    EXPECT_EQ(value, 3);
    asynStatus status = asynSuccess;
    EXPECT_EQ(port.getParamStatus(1, port.intParam, &status), asynSuccess);
    EXPECT_EQ(status, asynDisconnected);
    EXPECT_EQ(port.getParamStatus(0, port.intParam, &status), asynSuccess);
    EXPECT_EQ(status, asynSuccess) << "list 0 has its own";
    EXPECT_TRUE(trace.messages.empty()) << "a parameter's status is no fault of the caller";

    published.clear();
    port.setParamStatus(1, port.intParam, asynDisconnected);
    port.callParamCallbacks(1, 1);
    EXPECT_TRUE(published.empty()) << "the same status again is no change";
    // Going back to asynSuccess is a change like any other and must reach the listeners, or they
    // would keep the old fault.
    port.setParamStatus(1, port.intParam, asynSuccess);
    port.callParamCallbacks(1, 1);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].status, asynSuccess);

    EXPECT_EQ(port.setParamStatus(99, asynError), asynParamBadIndex);
    EXPECT_EQ(port.getParamStatus(2, port.intParam, &status), asynParamInvalidList);
    // One message for each of the two refused calls above; the record was empty at the earlier
    // check.
    EXPECT_EQ(trace.messages.size(), 2u);
}
