/* tvx::ArrayConverter on a full 2560 x 2160 UInt16 frame, against memcpy of the same bytes.
   Each benchmark checks its output once before it is timed; the ratios to BM_Memcpy are printed
   at the end of the run. Targets: identity <= 1.05, bin 2x2 <= 1.0, reverse X and Y <= 1.1,
   to Float32 <= 1.8, to UInt8 <= 0.8. Built with BENCH_FRAMEWORK_CONVERT (bench/framework
   builds it so against an installed ADCore), it also times NDArrayPool::convert on each case. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "NDArray.h"
#include "asynNDArrayDriver.h"
#include "epicsTypes.h"
#include "tvxArrayConverter.h"

namespace {

const size_t kWidth = 2560;
const size_t kHeight = 2160;
const size_t kFrameBytes = kWidth * kHeight * sizeof(epicsUInt16);

epicsUInt16 pixel(size_t x, size_t y) {
    return static_cast<epicsUInt16>(x * 7 + y * 13 + 40000);
}

/* The pool, through the driver that owns it, and the input frame of every benchmark. */
struct Frame {
    Frame() : driver("benchConvert", 1, 0, 0, 0, 0, 0, 1, 0, 0), pool(driver.pNDArrayPool) {
        size_t sizes[2] = {kWidth, kHeight};
        pIn = pool->alloc(2, sizes, NDUInt16, 0, NULL);
        epicsUInt16* data = static_cast<epicsUInt16*>(pIn->pData);
        for (size_t y = 0; y < kHeight; y++) {
            for (size_t x = 0; x < kWidth; x++) {
                data[y * kWidth + x] = pixel(x, y);
            }
        }
        pIn->uniqueId = 1;
    }
    ~Frame() { pIn->release(); }

    asynNDArrayDriver driver;
    NDArrayPool* pool;
    NDArray* pIn;
};

Frame& frame() {
    static Frame shared;
    return shared;
}

struct Case {
    const char* name;
    NDDataType_t typeOut;
    NDDimension_t dims[2];
};

const Case kCases[] = {
    {"Identity", NDUInt16, {{kWidth, 0, 1, 0}, {kHeight, 0, 1, 0}}},
    {"Bin2x2", NDUInt16, {{kWidth, 0, 2, 0}, {kHeight, 0, 2, 0}}},
    {"ReverseXY", NDUInt16, {{kWidth, 0, 1, 1}, {kHeight, 0, 1, 1}}},
    {"UInt16ToFloat32", NDFloat32, {{kWidth, 0, 1, 0}, {kHeight, 0, 1, 0}}},
    {"UInt16ToUInt8", NDUInt8, {{kWidth, 0, 1, 0}, {kHeight, 0, 1, 0}}},
    {"Region1000x800Bin2x2ToFloat32", NDFloat32, {{1000, 780, 2, 0}, {800, 680, 2, 0}}},
};

/* Output pixel (x, y) of the case: the sum of its bin, in the output type. */
template <class Out>
Out expectedPixel(const Case& c, size_t x, size_t y) {
    const NDDimension_t& dx = c.dims[0];
    const NDDimension_t& dy = c.dims[1];
    const size_t binX = static_cast<size_t>(dx.binning);
    const size_t binY = static_cast<size_t>(dy.binning);
    const size_t groupX = dx.reverse ? dx.size / binX - 1 - x : x;
    const size_t groupY = dy.reverse ? dy.size / binY - 1 - y : y;
    Out sum = 0;
    for (size_t j = 0; j < binY; j++) {
        for (size_t i = 0; i < binX; i++) {
            sum = static_cast<Out>(sum + static_cast<Out>(pixel(dx.offset + groupX * binX + i,
                                                                dy.offset + groupY * binY + j)));
        }
    }
    return sum;
}

template <class Out>
bool outputIsRightAs(const Case& c, const NDArray* pOut) {
    const size_t width = c.dims[0].size / static_cast<size_t>(c.dims[0].binning);
    const size_t height = c.dims[1].size / static_cast<size_t>(c.dims[1].binning);
    if (pOut->dims[0].size != width || pOut->dims[1].size != height) {
        return false;
    }
    const Out* out = static_cast<const Out*>(pOut->pData);
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x < width; x++) {
            if (out[y * width + x] != expectedPixel<Out>(c, x, y)) {
                return false;
            }
        }
    }
    return true;
}

bool outputIsRight(const Case& c, const NDArray* pOut) {
    switch (c.typeOut) {
        case NDUInt8:
            return outputIsRightAs<epicsUInt8>(c, pOut);
        case NDUInt16:
            return outputIsRightAs<epicsUInt16>(c, pOut);
        case NDFloat32:
            return outputIsRightAs<epicsFloat32>(c, pOut);
        default:
            return false;
    }
}

/* Ours, or the framework's NDArrayPool::convert. */
int convertFrame(bool framework, const Case& c, NDArray** ppOut) {
    Frame& f = frame();
    NDDimension_t dims[2] = {c.dims[0], c.dims[1]};
    return framework ? f.pool->convert(f.pIn, ppOut, c.typeOut, dims)
                     : tvx::ArrayConverter(f.pool).convert(f.pIn, ppOut, c.typeOut, dims);
}

void convertBenchmark(benchmark::State& state, bool framework, const Case& c) {
    NDArray* pOut = NULL;
    if (convertFrame(framework, c, &pOut) != ND_SUCCESS) {
        state.SkipWithError("convert failed");
        return;
    }
    const bool right = outputIsRight(c, pOut);
    pOut->release();
    if (!right) {
        state.SkipWithError("wrong output");
        return;
    }
    for (auto _ : state) {
        convertFrame(framework, c, &pOut);
        benchmark::DoNotOptimize(pOut->pData);
        pOut->release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<unsigned char> source(kFrameBytes, 1);
    std::vector<unsigned char> target(kFrameBytes);
    for (auto _ : state) {
        memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void registerBenchmarks() {
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Unit(benchmark::kMicrosecond);
#ifdef BENCH_FRAMEWORK_CONVERT
    const bool framework[] = {false, true};
#else
    const bool framework[] = {false};
#endif
    for (bool theirs : framework) {
        for (const Case& c : kCases) {
            const std::string name =
                std::string(theirs ? "BM_FrameworkConvert" : "BM_Convert") + c.name;
            benchmark::RegisterBenchmark(name.c_str(), convertBenchmark, theirs, c)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

/* The console report, followed by each benchmark's time as a ratio to BM_Memcpy (medians when
   the run has repetitions). */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool isMedian =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || isMedian) {
                Times& t = times[run.run_name.function_name];
                (isMedian ? t.median : t.single) = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto memcpyTimes = times.find("BM_Memcpy");
        if (memcpyTimes == times.end()) {
            return;
        }
        const double reference = memcpyTimes->second.value();
        printf("\nratio to BM_Memcpy (%s):\n",
               memcpyTimes->second.median > 0 ? "medians" : "single runs");
        for (const auto& entry : times) {
            printf("  %-50s %6.2f\n", entry.first.c_str(), entry.second.value() / reference);
        }
    }

  private:
    struct Times {
        double single = 0;
        double median = 0;
        double value() const { return median > 0 ? median : single; }
    };
    std::map<std::string, Times> times;
};

}  // namespace

/* Repetitions are interleaved in random order unless the command line says otherwise, so that a
   change of machine load during the run falls on every benchmark alike. */
int main(int argc, char** argv) {
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    registerBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
