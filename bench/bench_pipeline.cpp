/* Full 2560 x 2160 frames from the simulated board through the driver to a plug-in that only
   counts them, in continuous mode. Arguments: the number of frames, the camera's frame period in
   microseconds (0: the board is free-running, a picture as soon as a ring slot has been taken),
   and whether each frame is converted (1: the region 1000 x 800 in the middle of the sensor,
   binned 2 x 2, to Float32; 0: full frames as they come, UInt16). Counters:
     fps                   frames published per second of wall time
     lost                  frames taken and not published (TVXCAM_NUM_LOST_IMAGES)
     overwritten           pictures the camera wrote over in the board's ring before the grabber
                           had finished taking them out: how close the copy came to losing
                           frames (those it lost are among lost)
     cpu_per_frame_memcpy  process CPU time per frame, less the simulator's own cost, over the
                           time of one memcpy of a frame between buffers that are not cached
                           (memcpy_ms, the median of samples taken around the pipeline's run;
                           memcpy_warm_ms is the same copy between cached buffers), in the same
                           run
     faults_per_frame      minor page faults per frame
     peak_frames           peak resident memory over the baseline before the driver was made,
                           in frames; bound_frames is the queue capacity + the board's frame
                           buffers + 4
   BM_Simulator measures the simulator alone, free-running: picture production and one extraction
   into buffers that are not cached, in the same memcpy units. What the simulator costs beyond one
   copy, measured at the run's own pacing, is what BM_Pipeline subtracts (sim_overhead_memcpy). */
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NDArraySink.h"
#include "VeraVARaruri.h"
#include "asynPortDriverTest.h"
#include "errlogTest.h"
#include "tvxSim.h"
#include "tvx_cl_com.h"
#include "tvx_grabber.h"

namespace {

const int Width = 2560;
const int Height = 2160;
const size_t FrameBytes = size_t(Width) * Height * 2;
const int BoardFrameBuffers = 4;
const int QueueCapacity = 20;
/* Exposure in microseconds: shorter than any frame period of the runs. */
const DWORD ExposureCount = 100;
/* The converted region: 1000 x 800 pixels in the middle of the sensor, binned 2 x 2. */
const int RegionWidth = 1000;
const int RegionHeight = 800;
const int RegionBinning = 2;

double processCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

/* Wall time of one memcpy of a frame. Cold: each copy reads and writes frames that are not in
   the caches, as every copy of the pipeline does (its frames outgrow the last-level cache); warm:
   the same two buffers again and again. A sample averages 64 copies; on a shared machine single
   samples vary, so callers take the median of several, before and after what they measure. */
class FrameCopy {
  public:
    explicit FrameCopy(bool cold)
        : _cold(cold), _frames(cold ? 8 : 2, std::vector<unsigned char>(FrameBytes, 1)) {}

    double sampleSeconds() {
        const int copies = 64;
        double start = 0;
        for (int i = -8; i < copies; ++i) {
            if (i == 0) {
                start = wallSeconds();
            }
            const size_t from = _cold ? (2 * (i + 8)) % _frames.size() : 0;
            memcpy(_frames[from + 1].data(), _frames[from].data(), FrameBytes);
            benchmark::DoNotOptimize(_frames[from + 1].data());
        }
        return (wallSeconds() - start) / copies;
    }
    void sample(int count) {
        for (int i = 0; i < count; ++i) {
            _samples.push_back(sampleSeconds());
        }
    }
    double medianSeconds() {
        std::vector<double> sorted = _samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }

  private:
    const bool _cold;
    std::vector<std::vector<unsigned char>> _frames;
    std::vector<double> _samples;
};

double memcpySeconds(bool cold) {
    FrameCopy copy(cold);
    copy.sample(5);
    return copy.medianSeconds();
}

long minorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return 0;
}

/* Resets the peak resident size to the current one, where the kernel permits it. */
bool resetPeakResident() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return static_cast<bool>(clearRefs);
}

/* Board 0 free-running (framePeriodNs 0: a picture as soon as a ring slot is free), or fed by
   the camera's own timing with the given frame period. */
struct SimulatedRig {
    explicit SimulatedRig(uint64_t framePeriodNs = 0) {
        tvxsim::reset();
        tvxsim::setCallLogEnabled(false);
        tvxsim::board(0).setFreeRunning(framePeriodNs == 0);
        if (framePeriodNs != 0) {
            tvxsim::camera(0).setReadoutTime(framePeriodNs);
        }
    }
    ~SimulatedRig() { tvxsim::reset(); }
};

/* CPU time per picture of the simulator, free-running (framePeriodNs 0) or paced as a run of the
   pipeline is: its frame source and waits, and one extraction into buffers that are not cached,
   as the pipeline's are. */
double simulatorCpuPerFrame(int frames, uint64_t framePeriodNs = 0) {
    SimulatedRig rig(framePeriodNs);
    CTvx_cl_com camera;
    camera.Open_Cam(0);
    camera.TVX_SetDelayExposure(0, ExposureCount);
    camera.TVX_ArmCamera();
    camera.TVX_SetRecordingState(1);
    CTvx_grabber_GS grabber;
    grabber.Open_Grabber(0);
    grabber.Set_DataFormat(tvxsim::camera(0).transferParameter().DataFormat);
    grabber.Set_Grabber_Size(Width, Height);
    grabber.Allocate_Framebuffer(BoardFrameBuffers);
    std::vector<std::vector<WORD>> buffers(8, std::vector<WORD>(FrameBytes / sizeof(WORD), 1));
    grabber.Start_Aquire(-1);
    const double start = processCpuSeconds();
    for (int picture = 1; picture <= frames; ++picture) {
        int number = picture;
        while (grabber.Wait_For_Image(&number, 10) != 0) {
            number = picture;
        }
        void* address = nullptr;
        grabber.Check_DMA_Length(picture);
        grabber.Get_Framebuffer_adr(picture, &address);
        grabber.Extract_Image(buffers[static_cast<size_t>(picture) % buffers.size()].data(),
                              address, Width, Height);
    }
    const double cpu = processCpuSeconds() - start;
    grabber.Stop_Aquire();
    camera.TVX_SetRecordingState(0);
    return cpu / frames;
}

class PipelineDriver : public tvx::VeraVARaruri {
  public:
    explicit PipelineDriver(const char* portName)
        : VeraVARaruri(portName, 0, BoardFrameBuffers, 0, 0, 0, 0) {}
    ~PipelineDriver() override { stopThreads(); }

    /* Exposure in the exposure timebase, written to the camera at the next start. */
    void setExposureCount(DWORD exposure) { _exposureTime = exposure; }

    void setParameter(const char* drvInfo, int value) {
        int index = -1;
        findParam(drvInfo, &index);
        lock();
        setIntegerParam(0, index, value);
        unlock();
    }
};

int readInt(asynPortDriver* driver, const char* drvInfo) {
    epicsInt32 value = 0;
    asynTest::readInt32(driver, drvInfo, &value);
    return value;
}

void BM_Simulator(benchmark::State& state) {
    const double copy = memcpySeconds(true);
    double cpu = 0;
    for (auto _ : state) {
        cpu = simulatorCpuPerFrame(static_cast<int>(state.range(0)));
    }
    state.counters["cpu_per_frame_memcpy"] = cpu / copy;
    state.counters["memcpy_ms"] = copy * 1e3;
}
BENCHMARK(BM_Simulator)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Pipeline(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const uint64_t framePeriodNs = static_cast<uint64_t>(state.range(1)) * 1000;
    const bool converted = state.range(2) != 0;
    FrameCopy reference(true);
    reference.sample(5);
    const double simulatorCpu = simulatorCpuPerFrame(500, framePeriodNs);
    const double warmCopy = memcpySeconds(false);

    SimulatedRig rig(framePeriodNs);
    errlogSetConsole(0);
    malloc_trim(0);
    const bool peakReset = resetPeakResident();
    const long baselineKb = peakReset ? statusKb("VmRSS") : statusKb("VmHWM");
    {
        PipelineDriver driver("BENCH_PIPELINE");
        driver.init();
        driver.setParameter("MIN_X", converted ? (Width - RegionWidth) / 2 : 0);
        driver.setParameter("MIN_Y", converted ? (Height - RegionHeight) / 2 : 0);
        driver.setParameter("SIZE_X", converted ? RegionWidth : Width);
        driver.setParameter("SIZE_Y", converted ? RegionHeight : Height);
        driver.setParameter("BIN_X", converted ? RegionBinning : 1);
        driver.setParameter("BIN_Y", converted ? RegionBinning : 1);
        driver.setParameter("REVERSE_X", 0);
        driver.setParameter("REVERSE_Y", 0);
        driver.setParameter("DATA_TYPE", converted ? NDFloat32 : NDUInt16);
        driver.setParameter("IMAGE_MODE", ADImageContinuous);
        driver.setParameter("TVXCAM_DELAY", 0);
        driver.setExposureCount(ExposureCount);
        asynTest::writeInt32(&driver, "TVXCAM_MAX_INTERNAL_BUFFER", QueueCapacity);
        NDArraySink counter(&driver);

        double wall = 0;
        double cpu = 0;
        long faults = 0;
        for (auto _ : state) {
            const double wallStart = wallSeconds();
            const double cpuStart = processCpuSeconds();
            const long faultsStart = minorFaults();
            asynTest::writeInt32(&driver, "ACQUIRE", 1);
            if (!counter.waitForCount(frames, 600)) {
                state.SkipWithError("frames did not arrive");
            }
            wall = wallSeconds() - wallStart;
            cpu = processCpuSeconds() - cpuStart;
            faults = minorFaults() - faultsStart;
            asynTest::writeInt32(&driver, "ACQUIRE", 0);
            state.SetIterationTime(wall);
        }
        reference.sample(5);
        const double copy = reference.medianSeconds();
        const double simulatorOverhead = std::max(0.0, simulatorCpu - copy);
        const double netCpuPerFrame = cpu / frames - simulatorOverhead;
        state.counters["fps"] = frames / wall;
        state.counters["lost"] = readInt(&driver, "TVXCAM_NUM_LOST_IMAGES");
        state.counters["overwritten"] = static_cast<double>(tvxsim::counters(0).overwritten);
        state.counters["cpu_per_frame_memcpy"] = netCpuPerFrame / copy;
        state.counters["sim_overhead_memcpy"] = simulatorOverhead / copy;
        state.counters["faults_per_frame"] = static_cast<double>(faults) / frames;
        state.counters["memcpy_ms"] = copy * 1e3;
        state.counters["memcpy_warm_ms"] = warmCopy * 1e3;
    }
    const long peakKb = statusKb("VmHWM");
    state.counters["peak_frames"] = (peakKb - baselineKb) * 1024.0 / FrameBytes;
    state.counters["bound_frames"] = QueueCapacity + BoardFrameBuffers + 4;
    state.counters["peak_reset"] = peakReset ? 1 : 0;
    errlogSetConsole(1);
}
BENCHMARK(BM_Pipeline)
    ->ArgNames({"frames", "period_us", "converted"})
    ->Args({10000, 2500, 0})
    ->Args({10000, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({10000, 2500, 1})
    ->Args({10000, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
