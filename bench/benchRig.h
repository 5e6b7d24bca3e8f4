#ifndef BENCH_RIG_H
#define BENCH_RIG_H

/* What the pipeline benchmarks share: clocks, the reference copy of a frame, the simulated
   rigs and the driver as the benchmarks set it up. */

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "VeraVARaruri.h"
#include "asynPortDriverTest.h"
#include "tvxSim.h"

namespace benchrig {

const int Width = 2560;
const int Height = 2160;
const size_t FrameBytes = size_t(Width) * Height * 2;
const int BoardFrameBuffers = 4;
const int QueueCapacity = 20;

inline double processCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

inline double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

/* Wall time of one memcpy of a frame (or of `bytes`). Cold: each copy reads and writes frames that
   are not in the caches, as every copy of the pipeline does (its frames outgrow the last-level
   cache); warm: the same two buffers again and again. A sample averages 64 copies; on a shared
   machine single samples vary, so callers take the median of several, before and after what they
   measure. */
class FrameCopy {
  public:
    explicit FrameCopy(bool cold, size_t bytes = FrameBytes)
        : _cold(cold), _bytes(bytes), _frames(cold ? 8 : 2, std::vector<unsigned char>(bytes, 1)) {}

    double sampleSeconds() {
        const int copies = 64;
        double start = 0;
        for (int i = -8; i < copies; ++i) {
            if (i == 0) {
                start = wallSeconds();
            }
            const size_t from = _cold ? (2 * (i + 8)) % _frames.size() : 0;
            memcpy(_frames[from + 1].data(), _frames[from].data(), _bytes);
            benchmark::DoNotOptimize(_frames[from + 1].data());
        }
        return (wallSeconds() - start) / copies;
    }
    void sample(int count) {
        for (int i = 0; i < count; ++i) {
            _samples.push_back(sampleSeconds());
        }
    }
    double medianSeconds() const {
        std::vector<double> sorted = _samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }

  private:
    const bool _cold;
    const size_t _bytes;
    std::vector<std::vector<unsigned char>> _frames;
    std::vector<double> _samples;
};

inline double memcpySeconds(bool cold, size_t bytes = FrameBytes) {
    FrameCopy copy(cold, bytes);
    copy.sample(5);
    return copy.medianSeconds();
}

/* Boards 0 .. boards - 1, each cabled to the camera of its own number: free-running
   (framePeriodNs 0: a picture as soon as a ring slot is free), or fed by the camera's own timing
   with the given frame period. */
struct SimulatedRig {
    explicit SimulatedRig(uint64_t framePeriodNs = 0, int boards = 1) {
        tvxsim::reset();
        tvxsim::setCallLogEnabled(false);
        for (int board = 0; board < boards; ++board) {
            tvxsim::board(board).setFreeRunning(framePeriodNs == 0);
            if (framePeriodNs != 0) {
                tvxsim::camera(board).setReadoutTime(framePeriodNs);
            }
        }
    }
    ~SimulatedRig() { tvxsim::reset(); }
};

class PipelineDriver : public tvx::VeraVARaruri {
  public:
    PipelineDriver(const char* portName, unsigned int board = 0)
        : VeraVARaruri(portName, board, BoardFrameBuffers, 0, 0, 0, 0) {}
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

inline int readInt(asynPortDriver* driver, const char* drvInfo) {
    epicsInt32 value = 0;
    asynTest::readInt32(driver, drvInfo, &value);
    return value;
}

}  // namespace benchrig

#endif
