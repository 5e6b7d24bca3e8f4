/* A step scan: Single acquisitions back to back, each from the client's write of ACQUIRE 1 until
   the driver publishes ACQUIRE 0 again, the frame having gone through the plug-in's callback.
   Arguments: the exposure in microseconds and the frame the camera is armed for (1: the full
   2560 x 2160 frame, 0: 64 x 64 pixels, which leaves out the copy of a full frame). The camera
   reads out in 1 ms, less than every exposure of the runs, so a picture comes one exposure
   after the start. Counters, in milliseconds, of the time beyond the camera's own exposure and
   read-out (the simulator's frame period):
     overhead_median, overhead_p99, overhead_max
     memcpy_ms             one copy of the armed frame between buffers that are not cached: the
                           copy out of the board that every acquisition makes
   The exposure and read-out themselves are in camera_ms. */
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "NDArraySink.h"
#include "asynPortDriverTest.h"
#include "benchRig.h"
#include "errlogTest.h"

namespace {

using benchrig::PipelineDriver;
using benchrig::wallSeconds;

const int Acquisitions = 300;
const uint64_t ReadoutNs = 1000000;
const int SmallFrame = 64;

/* Records when the driver publishes ACQUIRE 0. */
class AcquireWatch {
  public:
    explicit AcquireWatch(PipelineDriver& driver) : _driver(driver) {
        driver.findParam("ACQUIRE", &_acquire);
        _handle = asynTest::addParamListener(&driver, [this](const asynTest::ParamValue& value) {
            if (value.index == _acquire && value.ival == 0) {
                std::lock_guard<std::mutex> lock(_mutex);
                _stoppedAt = wallSeconds();
                _changed.notify_all();
            }
        });
    }
    ~AcquireWatch() { asynTest::removeParamListener(&_driver, _handle); }

    void arm() {
        std::lock_guard<std::mutex> lock(_mutex);
        _stoppedAt = 0;
    }
    /* When ACQUIRE 0 was published after the last arm(); 0 after the timeout. */
    double waitStopped(double timeoutSeconds) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                          [this] { return _stoppedAt != 0; });
        return _stoppedAt;
    }

  private:
    PipelineDriver& _driver;
    int _acquire = -1;
    int _handle = -1;
    std::mutex _mutex;
    std::condition_variable _changed;
    double _stoppedAt = 0;
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * (values.size() - 1) + 0.5);
    return values.empty() ? 0 : values[index];
}

void BM_StepScan(benchmark::State& state) {
    const DWORD exposureUs = static_cast<DWORD>(state.range(0));
    const bool fullFrame = state.range(1) != 0;
    const int width = fullFrame ? benchrig::Width : SmallFrame;
    const int height = fullFrame ? benchrig::Height : SmallFrame;
    benchrig::SimulatedRig rig(ReadoutNs);
    tvxsim::camera(0).setRoi(0, 0, static_cast<WORD>(width), static_cast<WORD>(height));
    errlogSetConsole(0);
    std::vector<double> overheads;
    double cameraSeconds = 0;
    {
        PipelineDriver driver("BENCH_STEP_SCAN");
        driver.init();
        driver.setParameter("MIN_X", 0);
        driver.setParameter("MIN_Y", 0);
        driver.setParameter("SIZE_X", width);
        driver.setParameter("SIZE_Y", height);
        driver.setParameter("DATA_TYPE", NDUInt16);
        driver.setParameter("IMAGE_MODE", ADImageSingle);
        driver.setParameter("TVXCAM_DELAY", 0);
        driver.setExposureCount(exposureUs);
        NDArraySink plugin(&driver);
        AcquireWatch watch(driver);
        for (auto _ : state) {
            for (int i = 0; i <= Acquisitions; ++i) {
                watch.arm();
                const double start = wallSeconds();
                asynTest::writeInt32(&driver, "ACQUIRE", 1);
                const double stopped = watch.waitStopped(30);
                if (stopped == 0 || plugin.count() != static_cast<size_t>(i + 1)) {
                    state.SkipWithError("an acquisition did not end with its frame");
                    break;
                }
                cameraSeconds = tvxsim::camera(0).framePeriodNs() * 1e-9;
                /* The first start prepares the pool's arrays. */
                if (i > 0) {
                    overheads.push_back(stopped - start - cameraSeconds);
                }
            }
        }
    }
    errlogSetConsole(1);
    const size_t frameBytes = size_t(width) * height * sizeof(epicsUInt16);
    state.counters["overhead_median"] = percentile(overheads, 0.5) * 1e3;
    state.counters["overhead_p99"] = percentile(overheads, 0.99) * 1e3;
    state.counters["overhead_max"] = percentile(overheads, 1.0) * 1e3;
    state.counters["camera_ms"] = cameraSeconds * 1e3;
    state.counters["memcpy_ms"] = benchrig::memcpySeconds(true, frameBytes) * 1e3;
}
BENCHMARK(BM_StepScan)
    ->ArgNames({"exposure_us", "full_frame"})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
