/* The monitoring thread with a short period: what it publishes, and how it reacts to a camera
   that stops answering. */

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "NDArraySink.h"
#include "adLockKeeper.h"
#include "driverFixture.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;
using drivertest::waitFor;

// In seconds: about fifty polls a second, so waiting on a published value costs a test very little
// time.
const double Period = 0.02;
const char* const LostCameraMessage = "Can't read camera status. Probably camera is not connected.";

/* Long enough for many monitoring cycles: the window in which something must not happen. */
void observeSomeCycles() {
    // 25 periods of 0.02 s make half a second.
    std::this_thread::sleep_for(std::chrono::duration<double>(25 * Period));
}

/* The values published by callParamCallbacks, by parameter index. */
class Published {
  public:
    // Construct it before the values of interest are published, since nothing published earlier is
    // replayed into the maps here. The port must outlive this object, because the destructor uses
    // it again.
    explicit Published(asynPortDriver* port) : _port(port) {
        // The callback captures this and runs while the test thread queries the maps, so both
        // sides take the mutex.
        _handle = asynTest::addParamListener(port, [this](const asynTest::ParamValue& value) {
            std::lock_guard<std::mutex> guard(_mutex);
            _values[value.index] = value;
            ++_counts[value.index];
        });
    }
    ~Published() { asynTest::removeParamListener(_port, _handle); }

    bool has(int index) {
        std::lock_guard<std::mutex> guard(_mutex);
        return _values.count(index) > 0;
    }
    asynTest::ParamValue last(int index) {
        std::lock_guard<std::mutex> guard(_mutex);
        // Indexing creates a default entry for a parameter not yet published, and has() then
        // returns true for it. Ask has() first when the difference matters.
        return _values[index];
    }
    int count(int index) {
        std::lock_guard<std::mutex> guard(_mutex);
        return _counts[index];
    }
    void clear() {
        std::lock_guard<std::mutex> guard(_mutex);
        _values.clear();
        _counts.clear();
    }

  private:
    asynPortDriver* _port;
    int _handle;
    std::mutex _mutex;
    std::map<int, asynTest::ParamValue> _values;
    std::map<int, int> _counts;
};

// The names of the logged simulator calls that go to the camera, in call order; calls on other
// parts, such as the board, are left out.
std::vector<std::string> cameraCalls() {
    std::vector<std::string> calls;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        // rfind with position 0 can only match at the start, so this is a prefix test that does
        // not search the rest of the string.
        if (call.operation.rfind("TVX_", 0) == 0) {
            calls.push_back(call.operation);
        }
    }
    return calls;
}

class MonitoringTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // With drift on, the readings would move away from the exact values the tests compare
        // with.
        tvxsim::camera().setTemperatureDrift(false);
        tvxsim::camera().setTemperatures(-5, -12, 25);
    }

    // Starts the driver with the short period and a listener attached. The helpers that use
    // _published and the parameter indices work only after this call; tests that call start()
    // directly must not use them.
    TestDriver& startMonitored() {
        DriverOptions options;
        options.monitoringPeriod = Period;
        options.init = false;
        TestDriver& started = start(options);
        /* Listening from before the first poll: a value published once is not published
           again while it stays the same. */
        _published.reset(new Published(&started));
        started.init();
        // Looking the indices up after init() loses nothing: the listener stores every value under
        // its index, whether or not the test knows that index yet.
        _temperature = paramId("TEMPERATURE_ACTUAL");
        _cameraTemperature = paramId("TVXCAM_CAMERATEMPERATURE");
        _externalTemperature = paramId("TVXCAM_EXTERNALTEMPERATURE");
        _recordingState = paramId("TVXCAM_RECORDING_STATE");
        return started;
    }

    void TearDown() override {
        // The listener is removed while the driver still exists, as its removal needs the port.
        _published.reset();
        DriverTest::TearDown();
    }

    /* The three are published in one call, in index order. */
    bool temperaturesPublished(double sensor, int camera, int external) {
        return _published->has(_externalTemperature) && _published->has(_cameraTemperature) &&
               _published->last(_temperature).dval == sensor &&
               _published->last(_cameraTemperature).ival == camera &&
               _published->last(_externalTemperature).ival == external;
    }

    /* Stores a recording state no camera reports, so the next poll publishes a change. */
    void markRecordingState() {
        // Clearing comes first, so that a 0 from an earlier poll cannot be taken for the one that
        // overwrites the 5.
        _published->clear();
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_EQ(asynSuccess, write("TVXCAM_RECORDING_STATE", 5));
    }

    /* Unplugs between two polls, so that a poll finds the camera answering both its reads or
       neither. */
    void unplugBetweenPolls() {
        // A poll holds this mutex during its reads, so taking it waits for a running poll to end
        // and keeps the next one out until the scope closes.
        ad::MutexLocker betweenPolls(driver()._cameraMutex);
        tvxsim::camera().unplug();
    }

    bool recordingStatePublished(int value) {
        return _published->has(_recordingState) && _published->last(_recordingState).ival == value;
    }

    std::unique_ptr<Published> _published;
    int _temperature = -1;
    int _cameraTemperature = -1;
    int _externalTemperature = -1;
    int _recordingState = -1;
};

TEST_F(MonitoringTest, PublishesTemperaturesWithTheirSignAndTheRecordingState) {
    startMonitored();
    ASSERT_TRUE(waitFor([&] { return temperaturesPublished(-5.0, -12, 25); }));

    // The state was already 0, and an unchanged value is not published again; going through 5
    // makes the next poll's 0 visible.
    markRecordingState();
    EXPECT_TRUE(waitFor([&] { return recordingStatePublished(0); }));

    /* New readings are published at the next cycle. */
    tvxsim::camera().setTemperatures(-6, 40, -3);
    // The helper needs all three values to be published anew after the clear, so each new
    // temperature has to differ from its old one: -5 to -6, -12 to 40, 25 to -3.
    EXPECT_TRUE(waitFor([&] { return temperaturesPublished(-6.0, 40, -3); }));
    EXPECT_EQ(0, status());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(MonitoringTest, TemperaturesAreKnownFromInitialisationOn) {
    DriverOptions options;
    options.init = false;
    options.monitoringPeriod = 1000;
    TestDriver& drv = start(options);
    /* Initialisation reads them; the monitoring thread polls nothing before the driver is
       idle. */
    drv.lock();
    ASSERT_EQ(0, drv.initPvt());
    drv.unlock();
    EXPECT_EQ(-5.0, doubleParam("TEMPERATURE_ACTUAL"));
    EXPECT_EQ(-12, intParam("TVXCAM_CAMERATEMPERATURE"));
    EXPECT_EQ(25, intParam("TVXCAM_EXTERNALTEMPERATURE"));
    // Exactly one read: the values above came from initialisation and not from a poll.
    EXPECT_EQ(1u, tvxsim::countCalls("TVX_GetTemperature"));
}

TEST_F(MonitoringTest, FirstPollFollowsInitialisationWhateverThePeriod) {
    DriverOptions options;
    options.monitoringPeriod = 1000;
    start(options);
    tvxsim::camera().setTemperatures(-7, 30, 20);
    /* Initialisation's read, then the poll that its end wakes. */
    EXPECT_TRUE(waitFor([&] { return tvxsim::countCalls("TVX_GetRecordingState") >= 1; }));
    // A poll reads the temperature before the recording state, so the poll's read is already
    // counted here. A third would come only after the 1000 s period.
    EXPECT_EQ(2u, tvxsim::countCalls("TVX_GetTemperature"));
}

TEST_F(MonitoringTest, UnpluggedWhileIdleWithReconnectionOffEntersErrorAndStopsPolling) {
    startMonitored();
    // A period of 0 switches reconnection off, so the error state is final.
    ASSERT_EQ(asynSuccess, write("TVXCAM_RECONNECT_PERIOD", 0));
    ASSERT_TRUE(waitFor([&] { return temperaturesPublished(-5.0, -12, 25); }));
    clearCaptures();

    unplugBetweenPolls();
    ASSERT_TRUE(waitFor([&] { return status() == ADStatusError; }));
    EXPECT_EQ(LostCameraMessage, stringParam("STATUS_MESSAGE"));
    /* The last temperatures read stay. */
    EXPECT_EQ(-5.0, doubleParam("TEMPERATURE_ACTUAL"));
    EXPECT_EQ(-12, intParam("TVXCAM_CAMERATEMPERATURE"));

    const std::vector<drivertest::LogLine> lines = logLines();
    // One failed poll logs one line for each of its two reads. A third line would mean that
    // polling went on after the loss.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(errlogMajor, lines[0].severity);
    EXPECT_NE(std::string::npos, lines[0].text.find("TalvixGS [ERR]"));
    EXPECT_NE(std::string::npos, lines[0].text.find(" err:-2147483390 TVX_GetTemperature"));
    EXPECT_NE(std::string::npos, lines[1].text.find(" err:-2147483390 TVX_GetRecordingState"));

    tvxsim::clearCallLog();
    observeSomeCycles();
    EXPECT_TRUE(cameraCalls().empty());
    EXPECT_EQ(ADStatusError, status());
}

TEST_F(MonitoringTest, UnpluggedWhileAcquiringWithReconnectionOffEndsTheAcquisition) {
    startMonitored();
    ASSERT_EQ(asynSuccess, write("TVXCAM_RECONNECT_PERIOD", 0));
    NDArraySink sink(&driver());
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // Frames have arrived, so the unplugging hits a running acquisition and not its start.
    ASSERT_TRUE(sink.waitForCount(2, 30.0));
    ASSERT_TRUE(waitFor([&] { return recordingStatePublished(1); }));

    unplugBetweenPolls();
    ASSERT_TRUE(waitFor([&] { return status() == ADStatusError; }));
    EXPECT_EQ(LostCameraMessage, stringParam("STATUS_MESSAGE"));
    // The error status can be seen before the board has stopped, hence a wait and not a plain
    // check.
    EXPECT_TRUE(waitFor([] { return !tvxsim::board().isAcquiring(); }));
    EXPECT_TRUE(hasLog(" err:-2147483390 TVX_GetTemperature"));
    EXPECT_TRUE(hasLog(" err:-2147483390 TVX_GetRecordingState"));

    /* Leaving the acquisition asked the camera to stop recording; then it is left alone. */
    const std::vector<std::string> calls = cameraCalls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "TVX_SetRecordingState"));
    tvxsim::clearCallLog();
    observeSomeCycles();
    EXPECT_TRUE(cameraCalls().empty());
    EXPECT_EQ(ADStatusError, status());
    EXPECT_EQ(asynError, write("ACQUIRE", 0));
}

TEST_F(MonitoringTest, FailedTemperatureReadAloneChangesNoState) {
    startMonitored();
    ASSERT_TRUE(waitFor([&] { return temperaturesPublished(-5.0, -12, 25); }));

    tvxsim::failCall("TVX_GetTemperature", tvxsim::ErrOutOfRange, -1);
    tvxsim::camera().setTemperatures(-20, -20, -20);
    // Only a poll that carries on to the recording state after the failed temperature read can
    // replace the 5 with 0.
    markRecordingState();
    ASSERT_TRUE(waitFor([&] {
        // Two logged failures show that polling continues after the first one.
        return recordingStatePublished(0) && countLog(" err:-2147483388 TVX_GetTemperature") >= 2;
    }));
    EXPECT_EQ(ADStatusIdle, status());
    EXPECT_FALSE(hasLog("TVX_GetRecordingState"));
    /* The temperatures read before stay. */
    EXPECT_EQ(-5.0, doubleParam("TEMPERATURE_ACTUAL"));
    EXPECT_EQ(-12, intParam("TVXCAM_CAMERATEMPERATURE"));
    EXPECT_EQ(25, intParam("TVXCAM_EXTERNALTEMPERATURE"));
}

TEST_F(MonitoringTest, PollWaitsForTheCameraMutexWithoutThePortLock) {
    startMonitored();
    ASSERT_TRUE(waitFor([&] { return temperaturesPublished(-5.0, -12, 25); }));

    // From here to the unlock there is no ASSERT: an early return would leave the mutex locked and
    // the monitoring thread stuck.
    driver()._cameraMutex->lock();
    tvxsim::clearCallLog();
    observeSomeCycles();
    const size_t readsWhileHeld = tvxsim::countCalls("TVX_GetTemperature");
    /* Another thread still gets the port lock while the poll waits. */
    std::future<asynStatus> locked = std::async(std::launch::async, [&] {
        const asynStatus status = driver().lock();
        driver().unlock();
        return status;
    });
    const bool lockTaken = locked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before get(), which would otherwise block for good if the other thread were still
    // waiting for the port lock.
    driver()._cameraMutex->unlock();

    EXPECT_EQ(0u, readsWhileHeld);
    EXPECT_TRUE(lockTaken);
    EXPECT_EQ(asynSuccess, locked.get());
    // The log was cleared while the mutex was held, so this read comes from the poll that was
    // waiting.
    EXPECT_TRUE(waitFor([] { return tvxsim::countCalls("TVX_GetTemperature") >= 1; }));
}

TEST_F(MonitoringTest, DestructionEndsTheLongPauseAtOnce) {
    DriverOptions options;
    options.monitoringPeriod = 3600;
    start(options);
    const auto before = std::chrono::steady_clock::now();
    destroyDriver();
    /* Far below the pause: the thread was woken, not waited for. */
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
}

}  // namespace
