#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ADDriver.h"
#include "asyn_test_port.h"
#include "epicsThread.h"

namespace {

const double deadlineSeconds = 30.0;

bool waitUntil(const std::function<bool()>& ready) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The traces of every port while it lives, from any thread; kept off the console. */
class SharedTrace {
  public:
    SharedTrace() {
        asynTest::setTraceConsole(false);
        handle_ = asynTest::addTraceListener(
            [this](const char*, int reason, const char*, int, const char* text) {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back({reason, text});
            });
    }
    ~SharedTrace() {
        asynTest::removeTraceListener(handle_);
        asynTest::setTraceConsole(true);
    }
    SharedTrace(const SharedTrace&) = delete;
    SharedTrace& operator=(const SharedTrace&) = delete;

    /* The reason of the first message with the text, or 0 when none has it. */
    int reasonOf(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& message : messages_) {
            if (message.second == text) {
                return message.first;
            }
        }
        return 0;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> messages_;
    int handle_;
};

/* Port locks taken by the calling thread through lock(). */
thread_local int locksHeld = 0;

/* A port whose connect() fails with "camera away" while `failing`, and counts its calls. */
class ConnectingPort : public asynPortDriver {
  public:
    ConnectingPort(const char* name, int autoConnect)
        : asynPortDriver(name, 1, asynInt32Mask, asynInt32Mask, ASYN_CANBLOCK, autoConnect, 0, 0) {
        createParam("INT", asynParamInt32, &intParam);
        setIntegerParam(intParam, 1);
    }
    asynStatus lock() override {
        asynPortDriver::lock();
        ++locksHeld;
        return asynSuccess;
    }
    asynStatus unlock() override {
        --locksHeld;
        return asynPortDriver::unlock();
    }
    asynStatus connect(asynUser* pasynUser) override {
        if (locksHeld == 0 || std::string(epicsThreadGetNameSelf()) != portName) {
            ++unlockedCalls;
        }
        ++calls;
        if (failing) {
            snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize),
                     "camera away");
            return asynError;
        }
        return asynPortDriver::connect(pasynUser);
    }
    asynUser* self() { return pasynUserSelf; }

    int intParam = -1;
    std::atomic<bool> failing{false};
    std::atomic<int> calls{0};
    /* Calls without the port lock or outside the port's thread. */
    std::atomic<int> unlockedCalls{0};
};

/* What a client sees of a port's connection: without autoConnect the port waits for a connect;
   exceptionDisconnect and exceptionConnect switch between refusing requests and not, each
   refusing a second call; a refused request does not try to connect. */
TEST(AsynConnection, ClientsAreRefusedWhileThePortIsDisconnected) {
    SharedTrace trace;
    ConnectingPort manual("MANUALPORT", 0);
    int connected = -1;
    EXPECT_EQ(pasynManager->isConnected(manual.self(), &connected), asynSuccess);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(asynTest::writeInt32(&manual, "INT", 5), asynDisconnected);
    EXPECT_EQ(asynTest::lastErrorMessage(), "port MANUALPORT not connected");
    EXPECT_EQ(asynTest::connect(&manual), asynSuccess);
    EXPECT_TRUE(asynTest::isConnected(&manual)) << "the asynCommon connect";

    ConnectingPort port("REFUSINGPORT", 1);
    port.failing = true;
    EXPECT_EQ(asynTest::writeInt32(&port, "INT", 5), asynSuccess);
    ASSERT_EQ(pasynManager->exceptionDisconnect(port.self()), asynSuccess);
    EXPECT_EQ(pasynManager->exceptionDisconnect(port.self()), asynError);
    EXPECT_STREQ(port.self()->errorMessage,
                 "REFUSINGPORT addr -1 asynManager:exceptionDisconnect but not connected");
    ASSERT_TRUE(waitUntil([&] { return port.calls.load() == 1; })) << "autoConnect's attempt";
    epicsInt32 value = 0;
    EXPECT_EQ(asynTest::writeInt32(&port, "INT", 6), asynDisconnected);
    EXPECT_EQ(asynTest::readInt32(&port, "INT", &value), asynDisconnected);
    EXPECT_EQ(asynTest::lastErrorMessage(), "port REFUSINGPORT not connected");
    EXPECT_EQ(port.calls.load(), 1) << "the next attempt is 20 s away";
    port.getIntegerParam(port.intParam, &value);
    EXPECT_EQ(value, 5) << "the refused write did not reach the driver";

    ASSERT_EQ(pasynManager->exceptionConnect(port.self()), asynSuccess);
    EXPECT_EQ(pasynManager->exceptionConnect(port.self()), asynError);
    EXPECT_EQ(asynTest::writeInt32(&port, "INT", 7), asynSuccess);
    EXPECT_EQ(asynTest::disconnect(&port), asynSuccess);
    EXPECT_FALSE(asynTest::isConnected(&port)) << "the asynCommon disconnect";

    asynUser stranger{};
    EXPECT_EQ(pasynManager->isConnected(&stranger, &connected), asynError);
    EXPECT_EQ(pasynManager->exceptionConnect(&stranger), asynError);
    EXPECT_EQ(port.unlockedCalls.load(), 0);
}

/* autoConnect: the driver's connect() 10 ms after the loss, in the port's thread with the port
   lock held, again every period while it fails (and, 2 s on, once more in the port thread,
   traced), until it connects the port. */
TEST(AsynConnection, AutoConnectRetriesTheDriversConnectUntilItConnects) {
    SharedTrace trace;
    ConnectingPort port("AUTOPORT", 1);
    EXPECT_TRUE(asynTest::isConnected(&port));
    asynTest::setSecondsBetweenPortConnect(&port, 0.05);
    port.failing = true;
    port.lock();
    ASSERT_EQ(pasynManager->exceptionDisconnect(port.self()), asynSuccess);
    port.unlock();

    ASSERT_TRUE(waitUntil([&] { return port.calls.load() >= 3; }));
    EXPECT_FALSE(asynTest::isConnected(&port));
    ASSERT_TRUE(waitUntil([&] {
        return trace.reasonOf("AUTOPORT -1 autoConnect could not connect: camera away\n") ==
               ASYN_TRACE_ERROR;
    }));

    port.failing = false;
    ASSERT_TRUE(waitUntil([&] { return asynTest::isConnected(&port); }));
    EXPECT_EQ(asynTest::writeInt32(&port, "INT", 8), asynSuccess);
    EXPECT_EQ(port.unlockedCalls.load(), 0);
}

/* ADDriver's connect() connects only a reachable device. */
class ReachableDetector : public ADDriver {
  public:
    explicit ReachableDetector(const char* name)
        : ADDriver(name, 1, 0, 0, 0, 0, 0, ASYN_CANBLOCK, 1, 0, 0) {}
    void setReachable(bool reachable) { deviceIsReachable = reachable; }
    asynUser* self() { return pasynUserSelf; }
};

TEST(AsynConnection, AnUnreachableDetectorStaysDisconnected) {
    SharedTrace trace;
    ReachableDetector detector("REACHPORT");
    asynTest::setTraceMask(&detector, ASYN_TRACE_ERROR | ASYN_TRACE_WARNING);
    detector.setReachable(false);
    detector.lock();
    ASSERT_EQ(pasynManager->exceptionDisconnect(detector.self()), asynSuccess);
    detector.unlock();

    const std::string warning =
        "ADDriver::connect warning attempt to connect but deviceIsReachable is false\n";
    ASSERT_TRUE(waitUntil([&] { return trace.reasonOf(warning) == ASYN_TRACE_WARNING; }))
        << "autoConnect's attempt";
    EXPECT_FALSE(asynTest::isConnected(&detector));
    EXPECT_EQ(asynTest::connect(&detector), asynSuccess);
    EXPECT_FALSE(asynTest::isConnected(&detector));

    detector.setReachable(true);
    EXPECT_EQ(asynTest::connect(&detector), asynSuccess);
    EXPECT_TRUE(asynTest::isConnected(&detector));
    EXPECT_EQ(asynTest::writeInt32(&detector, ADNumImagesString, 3), asynSuccess);
}

}  // namespace
