/* tvx::ArrayConverter on a full 2560 x 2160 UInt16 frame, against two references: memcpy of the
   source frame's bytes (BM_Memcpy/<frame bytes>) and memcpy of the conversion's output bytes
   (BM_Memcpy/<output bytes>). A conversion reads the one and writes the other, so the slower of
   the two copies is its floor; a conversion to Float32 writes twice the source's bytes, which
   may outgrow a cache that holds both ends of a copy of the source. Each benchmark checks its
   output once before it is timed; at the end of the run each conversion's time is printed as a
   ratio to the larger reference, and to each of them. Target: at most 1.05 for every
   conversion. Built with BENCH_FRAMEWORK_CONVERT (bench/framework builds it so against an
   installed ADCore), it also times NDArrayPool::convert on each case. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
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

size_t outputBytes(const Case& c) {
    size_t dims[2] = {c.dims[0].size / static_cast<size_t>(c.dims[0].binning),
                      c.dims[1].size / static_cast<size_t>(c.dims[1].binning)};
    NDArrayInfo_t info;
    NDArray::computeArrayInfo(2, dims, c.typeOut, &info);
    return info.totalBytes;
}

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

/* memcpy of state.range(0) bytes, between the same two buffers every time, as a conversion
   reads the same input frame into an output array that the pool hands out again. */
void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> source(bytes, 1);
    std::vector<unsigned char> target(bytes);
    for (auto _ : state) {
        memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

/* The name under which the reporter finds the reference copy of `bytes`. */
std::string memcpyName(size_t bytes) {
    return "BM_Memcpy/" + std::to_string(bytes);
}

void registerBenchmarks() {
    std::vector<size_t> copies = {kFrameBytes};
    for (const Case& c : kCases) {
        if (std::find(copies.begin(), copies.end(), outputBytes(c)) == copies.end()) {
            copies.push_back(outputBytes(c));
        }
    }
    for (size_t bytes : copies) {
        benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)
            ->Arg(static_cast<int64_t>(bytes))
            ->Unit(benchmark::kMicrosecond);
    }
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

/* The console report, followed by each conversion's time as a ratio to the larger of its two
   references and to each of them (medians when the run has repetitions). */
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
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                Times& t = times[name];
                (isMedian ? t.median : t.single) = run.GetAdjustedRealTime();
                anyMedian = anyMedian || isMedian;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const double source = time(memcpyName(kFrameBytes));
        if (source <= 0) {
            return;
        }
        printf("\nratio to max(memcpy of the source, memcpy of the output) (%s):\n",
               anyMedian ? "medians" : "single runs");
        printf("  %-48s %6s %11s %11s\n", "", "max", "to source", "to output");
        for (const char* prefix : {"BM_Convert", "BM_FrameworkConvert"}) {
            for (const Case& c : kCases) {
                const double conversion = time(std::string(prefix) + c.name);
                const double output = time(memcpyName(outputBytes(c)));
                if (conversion <= 0 || output <= 0) {
                    continue;
                }
                printf("  %-48s %6.2f %11.2f %11.2f\n", (std::string(prefix) + c.name).c_str(),
                       conversion / std::max(source, output), conversion / source,
                       conversion / output);
            }
        }
    }

  private:
    struct Times {
        double single = 0;
        double median = 0;
        double value() const { return median > 0 ? median : single; }
    };
    double time(const std::string& name) const {
        const auto found = times.find(name);
        return found == times.end() ? 0 : found->second.value();
    }
    std::map<std::string, Times> times;
    bool anyMedian = false;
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
