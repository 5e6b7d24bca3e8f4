/*
 * Exercises the parts of a port that reach beyond a single call: generic pointer listeners, the
 * registry that finds a port by name, trace masks and output, and writes from two threads.
 * Listeners are added and removed by handle and run on the thread that publishes. The test of
 * removal uses events to hold a listener open while another thread removes it, and tests of trace
 * output read it from a TraceCapture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "asyn_test_port.h"
#include "epicsEvent.h"
#include "errlog.h"
#include "errlogTest.h"

namespace {

// An upper bound on waiting, so that a callback that never starts fails the test instead of
// hanging it.
const double deadlineSeconds = 30.0;

TEST(AsynGenericPointer, ListenersOfTheReasonAndAddressAreCalledInOrder) {
    TestPort port;
    std::vector<std::string> calls;
    int value = 0;
    const auto caller = std::this_thread::get_id();
    // Builds a listener that logs its name. who is captured by value because it is a parameter of
    // record and gone by the time the listener runs.
    auto record = [&](const char* who) {
        return [&, who](void* pointer) {
            EXPECT_EQ(pointer, &value);
            EXPECT_EQ(std::this_thread::get_id(), caller);
            calls.push_back(who);
        };
    };
    const int first =
        asynTest::addGenericPointerListener(&port, port.pointerParam, 0, record("first"));
    asynTest::addGenericPointerListener(&port, port.pointerParam, 1, record("other address"));
    asynTest::addGenericPointerListener(&port, port.intParam, 0, record("other reason"));
    asynTest::addGenericPointerListener(&port, port.pointerParam, 0, record("second"));

    EXPECT_EQ(port.doCallbacksGenericPointer(&value, port.pointerParam, 0), asynSuccess);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    calls.clear();
    asynTest::removeGenericPointerListener(&port, first);
    port.doCallbacksGenericPointer(&value, port.pointerParam, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
    EXPECT_EQ(asynTest::addGenericPointerListener(nullptr, 0, 0, record("none")), -1);
}

TEST(AsynGenericPointer, AListenerMayRemoveItself) {
    TestPort port;
    int calls = 0;
    int handle = -1;
    // handle is captured by reference because its value is known only after this call returns. The
    // removal runs inside the listener's own call, so it must not wait for that call to end.
    handle = asynTest::addGenericPointerListener(&port, port.pointerParam, 0, [&](void*) {
        ++calls;
        asynTest::removeGenericPointerListener(&port, handle);
    });
    port.doCallbacksGenericPointer(nullptr, port.pointerParam, 0);
    port.doCallbacksGenericPointer(nullptr, port.pointerParam, 0);
    EXPECT_EQ(calls, 1);
}

TEST(AsynGenericPointer, RemovalWaitsForACallInProgress) {
    TestPort port;
    epicsEvent entered;
    epicsEvent release;
    std::atomic<bool> finished{false};
    const int handle = asynTest::addGenericPointerListener(&port, port.pointerParam, 0, [&](void*) {
        entered.signal();
        release.wait();
        finished = true;
    });
    std::thread callback([&] { port.doCallbacksGenericPointer(nullptr, port.pointerParam, 0); });
    ASSERT_TRUE(entered.wait(deadlineSeconds));

    std::atomic<bool> removerStarted{false};
    std::atomic<bool> finishedWhenRemoved{false};
    std::thread remover([&] {
        removerStarted = true;
        asynTest::removeGenericPointerListener(&port, handle);
        finishedWhenRemoved = finished.load();
    });
    // The remover may not have entered the removal yet when release is signalled. The check holds
    // either way: a removal that starts late finds the listener finished, and an early one has to
    // wait until finished is set.
    while (!removerStarted.load()) {
        std::this_thread::yield();
    }
    release.signal();
    remover.join();
    callback.join();
    EXPECT_TRUE(finishedWhenRemoved.load());
}

void collect(void* pPrivate, const char* message) {
    static_cast<std::vector<std::string>*>(pPrivate)->push_back(message);
}

TEST(AsynPortRegistry, PortsAreFoundByNameWhileTheyLive) {
    TraceCapture trace;
    EXPECT_EQ(findAsynPortDriver(nullptr), nullptr);
    {
        TestPort port("FINDME");
        EXPECT_EQ(findAsynPortDriver("FINDME"), &port);
        EXPECT_STREQ(port.portName, "FINDME");
        {
            std::vector<std::string> errors;
            errlogSetConsole(0);
            errlogAddListener(collect, &errors);
            // The name is taken, so the twin logs one error and the first port stays registered.
            // The twin's destruction at the end of this block must not remove that entry either.
            TestPort twin("FINDME");
            errlogRemoveListeners(collect, &errors);
            errlogSetConsole(1);
            EXPECT_EQ(findAsynPortDriver("FINDME"), &port);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("FINDME"), std::string::npos);
        }
        EXPECT_EQ(findAsynPortDriver("FINDME"), &port);
    }
    EXPECT_EQ(findAsynPortDriver("FINDME"), nullptr);
}

TEST(AsynPortRegistry, PortNameIsACopy) {
    std::string name = "COPIED";
    TestPort port(name.c_str());
    name[0] = 'X';
    EXPECT_STREQ(port.portName, "COPIED");
    EXPECT_EQ(findAsynPortDriver("COPIED"), &port);
}

TEST(AsynTrace, MasksSelectWhatIsPrinted) {
    TraceCapture trace;
    TestPort port;
    EXPECT_EQ(asynTest::getTraceMask(&port), ASYN_TRACE_ERROR);
    EXPECT_EQ(pasynTrace->getTraceMask(port.self()), ASYN_TRACE_ERROR);

    asynPrint(port.self(), ASYN_TRACE_FLOW, "hidden\n");
    EXPECT_TRUE(trace.messages.empty());

    asynTest::setTraceMask(&port, ASYN_TRACE_ERROR | ASYN_TRACE_FLOW);
    // line is the number of the line after this one, so the asynPrint() call has to stay directly
    // below with nothing put between them.
    const int line = __LINE__ + 1;
    asynPrint(port.self(), ASYN_TRACE_FLOW, "shown %d\n", 7);
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].port, "TESTPORT");
    EXPECT_EQ(trace.messages[0].reason, ASYN_TRACE_FLOW);
    EXPECT_EQ(trace.messages[0].line, line);
    EXPECT_NE(trace.messages[0].file.find("asyn_callbacks_test.cpp"), std::string::npos);
    EXPECT_EQ(trace.messages[0].text, "shown 7\n");

    EXPECT_EQ(pasynTrace->setTraceMask(port.self(), ASYN_TRACE_WARNING), asynSuccess);
    EXPECT_EQ(asynTest::getTraceMask(&port), ASYN_TRACE_WARNING);
}

TEST(AsynTrace, UnknownUsersTraceErrorsOnly) {
    TraceCapture trace;
    asynUser stranger{};
    asynPrint(&stranger, ASYN_TRACE_FLOW, "hidden\n");
    asynPrint(&stranger, ASYN_TRACE_ERROR, "error\n");
    asynPrint(nullptr, ASYN_TRACE_ERROR, "no user\n");
    ASSERT_EQ(trace.messages.size(), 2u);
    EXPECT_EQ(trace.messages[0].port, "");
    EXPECT_EQ(trace.messages[1].text, "no user\n");
    EXPECT_EQ(pasynTrace->getTraceMask(&stranger), ASYN_TRACE_ERROR);
    // A user that belongs to no port cannot have its mask changed.
    EXPECT_NE(pasynTrace->setTraceMask(&stranger, ASYN_TRACE_FLOW), asynSuccess);
}

TEST(AsynConcurrency, WritersAndPublishingShareThePortSafely) {
    TestPort port;
    std::atomic<int> seen{0};
    const int handle =
        asynTest::addParamListener(&port, [&](const asynTest::ParamValue&) { ++seen; });
    // Each thread writes 1 to 500 to its own address. Each value differs from the one before it in
    // that list, so each write publishes once, and two threads give 2 * 500 = 1000 notifications.
    auto writer = [&](int addr) {
        for (int i = 1; i <= 500; ++i) {
            ASSERT_EQ(asynTest::writeInt32(&port, "INT", i, addr), asynSuccess);
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    a.join();
    b.join();
    asynTest::removeParamListener(&port, handle);
    EXPECT_EQ(seen.load(), 1000);
}

}  // namespace
