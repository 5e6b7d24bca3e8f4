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
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NDArraySink.h"
#include "benchRig.h"
#include "errlogTest.h"
#include "tvx_cl_com.h"
#include "tvx_grabber.h"

namespace {

using benchrig::BoardFrameBuffers;
using benchrig::FrameBytes;
using benchrig::FrameCopy;
using benchrig::Height;
using benchrig::memcpySeconds;
using benchrig::PipelineDriver;
using benchrig::processCpuSeconds;
using benchrig::QueueCapacity;
using benchrig::readInt;
using benchrig::SimulatedRig;
using benchrig::wallSeconds;
using benchrig::Width;

/* Exposure in microseconds: shorter than any frame period of the runs. */
const DWORD ExposureCount = 100;
/* The converted region: 1000 x 800 pixels in the middle of the sensor, binned 2 x 2. */
const int RegionWidth = 1000;
const int RegionHeight = 800;
const int RegionBinning = 2;

long minorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/* Voluntary context switches of the process: how often its threads went to sleep. */
long contextSwitches() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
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

/* Continuous acquisition of full frames as they come, or converted (the region 1000 x 800 in
   the middle of the sensor, binned 2 x 2, to Float32). */
void configure(PipelineDriver& driver, bool converted) {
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
        configure(driver, converted);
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

/* A driver on the board of its own number with a plug-in that counts its frames. */
struct CountedCamera {
    CountedCamera(const char* portName, unsigned int board) : driver(portName, board) {
        driver.init();
        configure(driver, false);
    }
    PipelineDriver driver;
    NDArraySink counter{&driver};
};

/* One pass of cameras acquiring at the same time: each one's wall time from its start to its
   last frame, and the process CPU time of the pass. */
struct Pass {
    std::vector<double> wall;
    std::vector<int> lost;
    double cpu;
    long switches;
};

/* Starts the cameras one after the other, waits until each has published `frames` more
   frames, and stops them. */
Pass runTogether(const std::vector<CountedCamera*>& cameras, size_t frames) {
    Pass pass{std::vector<double>(cameras.size()), std::vector<int>(cameras.size()), 0, 0};
    std::vector<double> started(cameras.size());
    std::vector<char> arrived(cameras.size());
    std::vector<std::thread> waiters;
    const double cpuStart = processCpuSeconds();
    const long switchesStart = contextSwitches();
    for (size_t i = 0; i < cameras.size(); ++i) {
        const size_t wanted = cameras[i]->counter.count() + frames;
        started[i] = wallSeconds();
        asynTest::writeInt32(&cameras[i]->driver, "ACQUIRE", 1);
        waiters.emplace_back([&, i, wanted] {
            arrived[i] = cameras[i]->counter.waitForCount(wanted, 600);
            pass.wall[i] = wallSeconds() - started[i];
        });
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    pass.cpu = processCpuSeconds() - cpuStart;
    pass.switches = contextSwitches() - switchesStart;
    for (size_t i = 0; i < cameras.size(); ++i) {
        pass.lost[i] = readInt(&cameras[i]->driver, "TVXCAM_NUM_LOST_IMAGES");
        asynTest::writeInt32(&cameras[i]->driver, "ACQUIRE", 0);
        if (!arrived[i]) {
            pass.lost[i] = -1;
        }
    }
    return pass;
}

/* Mean wall time of one copy of a frame in each of `streams` threads at once, each copying from
   a ring of the board's frame buffers into three frames as a board and a driver's pool hold them,
   one copy every frame period, all at the same times: what two cameras' copies cost each other
   in the machine's caches and memory alone. */
double pacedCopySeconds(int streams, uint64_t framePeriodNs, int copies) {
    std::vector<double> perStream(static_cast<size_t>(streams));
    std::vector<std::thread> threads;
    const auto first = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    for (int stream = 0; stream < streams; ++stream) {
        threads.emplace_back([&, stream] {
            std::vector<std::vector<unsigned char>> sources(
                BoardFrameBuffers, std::vector<unsigned char>(FrameBytes, 1));
            std::vector<std::vector<unsigned char>> targets(
                3, std::vector<unsigned char>(FrameBytes, 2));
            double busy = 0;
            for (int i = 0; i < copies; ++i) {
                std::this_thread::sleep_until(first + std::chrono::nanoseconds(framePeriodNs * i));
                const double start = wallSeconds();
                std::vector<unsigned char>& target = targets[static_cast<size_t>(i) % 3];
                memcpy(target.data(), sources[static_cast<size_t>(i) % sources.size()].data(),
                       FrameBytes);
                benchmark::DoNotOptimize(target.data());
                busy += wallSeconds() - start;
            }
            perStream[static_cast<size_t>(stream)] = busy / copies;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double sum = 0;
    for (double seconds : perStream) {
        sum += seconds;
    }
    return sum / streams;
}

/* pacedCopySeconds of two streams over that of one, alternately, twice each. */
double pacedCopyTwoOverOne(uint64_t framePeriodNs) {
    const int copies = 400;
    double one = 0;
    double two = 0;
    for (int round = 0; round < 2; ++round) {
        one += pacedCopySeconds(1, framePeriodNs, copies);
        two += pacedCopySeconds(2, framePeriodNs, copies);
    }
    return two / one;
}

/* Two drivers on boards 0 and 1, each paced by its camera at the given frame period: first the
   camera of board 0 alone, then both at once, each for `frames` frames. Counters:
     fps_1, lost_1              the camera alone
     fps_2a, fps_2b, lost_2a, lost_2b   either camera while both acquire
     cpu_two_over_one           process CPU time per frame with both over that of the camera
                                alone
     cpu_per_frame_memcpy_1, cpu_per_frame_memcpy_2   the same CPU times per frame, less the
                                simulator's own cost, in cold memcpy units as BM_Pipeline has
     switches_per_frame_1, switches_per_frame_2   the process's voluntary context switches per
                                frame, alone and with both: how often its threads are woken
     paced_copy_two_over_one    the mean time of a copy of a frame, made once a frame period in
                                two threads at once, each with buffers of its own as the two
                                boards and pools have, over that in one thread alone: the
                                machine's part of cpu_two_over_one
     pool_peak_a, pool_peak_b   each driver's pool memory at the end (the pool keeps what it
                                allocated), in frames; pool_bound is the queue capacity + 3
     overwritten_a, overwritten_b   pictures written over in either board's ring */
void BM_TwoCameras(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const uint64_t framePeriodNs = static_cast<uint64_t>(state.range(1)) * 1000;
    FrameCopy reference(true);
    reference.sample(5);
    const double simulatorCpu = simulatorCpuPerFrame(500, framePeriodNs);
    const double pacedCopies = pacedCopyTwoOverOne(framePeriodNs);

    SimulatedRig rig(framePeriodNs, 2);
    errlogSetConsole(0);
    {
        CountedCamera first("BENCH_CAMERA_A", 0);
        CountedCamera second("BENCH_CAMERA_B", 1);
        Pass alone{};
        Pass both{};
        uint64_t overwrittenAlone = 0;
        for (auto _ : state) {
            alone = runTogether({&first}, frames);
            overwrittenAlone = tvxsim::counters(0).overwritten;
            both = runTogether({&first, &second}, frames);
            state.SetIterationTime(std::max(both.wall[0], both.wall[1]));
        }
        reference.sample(5);
        const double copy = reference.medianSeconds();
        const double simulatorOverhead = std::max(0.0, simulatorCpu - copy);
        const double cpuAlone = alone.cpu / frames;
        const double cpuBoth = both.cpu / (2 * frames);
        state.counters["fps_1"] = frames / alone.wall[0];
        state.counters["lost_1"] = alone.lost[0];
        state.counters["overwritten_1"] = static_cast<double>(overwrittenAlone);
        state.counters["fps_2a"] = frames / both.wall[0];
        state.counters["fps_2b"] = frames / both.wall[1];
        state.counters["lost_2a"] = both.lost[0];
        state.counters["lost_2b"] = both.lost[1];
        state.counters["overwritten_2a"] = static_cast<double>(tvxsim::counters(0).overwritten);
        state.counters["overwritten_2b"] = static_cast<double>(tvxsim::counters(1).overwritten);
        state.counters["cpu_two_over_one"] = cpuBoth / cpuAlone;
        state.counters["cpu_per_frame_memcpy_1"] = (cpuAlone - simulatorOverhead) / copy;
        state.counters["cpu_per_frame_memcpy_2"] = (cpuBoth - simulatorOverhead) / copy;
        state.counters["switches_per_frame_1"] = static_cast<double>(alone.switches) / frames;
        state.counters["switches_per_frame_2"] = static_cast<double>(both.switches) / (2 * frames);
        state.counters["memcpy_ms"] = copy * 1e3;
        state.counters["paced_copy_two_over_one"] = pacedCopies;
        state.counters["pool_peak_a"] =
            static_cast<double>(first.driver.pNDArrayPool->getMemorySize()) / FrameBytes;
        state.counters["pool_peak_b"] =
            static_cast<double>(second.driver.pNDArrayPool->getMemorySize()) / FrameBytes;
        state.counters["pool_bound"] = QueueCapacity + 3;
    }
    errlogSetConsole(1);
}
BENCHMARK(BM_TwoCameras)
    ->ArgNames({"frames", "period_us"})
    ->Args({10000, 2500})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
