/* NDArrayPool::convert on a full 2560 x 2160 UInt16 frame, against memcpy of the same bytes.
   Each benchmark checks its output once before it is timed; the ratios to BM_Memcpy are printed
   at the end of the run. Targets: identity <= 1.1, bin 2x2 <= 1.3, reverse X and Y <= 1.3,
   to Float32 <= 2.0, to UInt8 <= 1.3. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NDArray.h"
#include "epicsTypes.h"

namespace {

const size_t kWidth = 2560;
const size_t kHeight = 2160;
const size_t kFrameBytes = kWidth * kHeight * sizeof(epicsUInt16);

epicsUInt16 pixel(size_t x, size_t y) {
    return static_cast<epicsUInt16>(x * 7 + y * 13 + 40000);
}

/* The pool and the input frame shared by the convert benchmarks. */
struct Frame {
    Frame() : pool(0, 0) {
        size_t sizes[2] = {kWidth, kHeight};
        pIn = pool.alloc(2, sizes, NDUInt16, 0, NULL);
        epicsUInt16* data = static_cast<epicsUInt16*>(pIn->pData);
        for (size_t y = 0; y < kHeight; y++) {
            for (size_t x = 0; x < kWidth; x++) {
                data[y * kWidth + x] = pixel(x, y);
            }
        }
        pIn->uniqueId = 1;
    }
    ~Frame() { pIn->release(); }

    NDArrayPool pool;
    NDArray* pIn;
};

Frame& frame() {
    static Frame shared;
    return shared;
}

/* Expected output pixel (x, y) of a conversion with binning bin x bin, reversals as given. */
template <class Out>
Out expectedPixel(size_t x, size_t y, size_t outWidth, size_t outHeight, size_t bin, bool reverseX,
                  bool reverseY) {
    const size_t sourceX = reverseX ? outWidth - 1 - x : x;
    const size_t sourceY = reverseY ? outHeight - 1 - y : y;
    Out sum = 0;
    for (size_t j = 0; j < bin; j++) {
        for (size_t i = 0; i < bin; i++) {
            sum = static_cast<Out>(sum +
                                   static_cast<Out>(pixel(sourceX * bin + i, sourceY * bin + j)));
        }
    }
    return sum;
}

template <class Out>
bool outputIsRight(const NDArray* pOut, size_t bin, bool reverseX, bool reverseY) {
    const size_t outWidth = kWidth / bin;
    const size_t outHeight = kHeight / bin;
    if (pOut->dims[0].size != outWidth || pOut->dims[1].size != outHeight) {
        return false;
    }
    const Out* out = static_cast<const Out*>(pOut->pData);
    for (size_t y = 0; y < outHeight; y++) {
        for (size_t x = 0; x < outWidth; x++) {
            if (out[y * outWidth + x] !=
                expectedPixel<Out>(x, y, outWidth, outHeight, bin, reverseX, reverseY)) {
                return false;
            }
        }
    }
    return true;
}

template <class Out>
void convertFrame(benchmark::State& state, NDDataType_t typeOut, size_t bin, bool reverseX,
                  bool reverseY) {
    Frame& f = frame();
    NDDimension_t dims[2] = {{kWidth, 0, static_cast<int>(bin), reverseX ? 1 : 0},
                             {kHeight, 0, static_cast<int>(bin), reverseY ? 1 : 0}};
    NDArray* pOut = NULL;
    if (f.pool.convert(f.pIn, &pOut, typeOut, dims) != ND_SUCCESS) {
        state.SkipWithError("convert failed");
        return;
    }
    const bool right = outputIsRight<Out>(pOut, bin, reverseX, reverseY);
    pOut->release();
    if (!right) {
        state.SkipWithError("wrong output");
        return;
    }
    for (auto _ : state) {
        f.pool.convert(f.pIn, &pOut, typeOut, dims);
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

void BM_ConvertIdentity(benchmark::State& state) {
    convertFrame<epicsUInt16>(state, NDUInt16, 1, false, false);
}

void BM_ConvertBin2x2(benchmark::State& state) {
    convertFrame<epicsUInt16>(state, NDUInt16, 2, false, false);
}

void BM_ConvertReverseXY(benchmark::State& state) {
    convertFrame<epicsUInt16>(state, NDUInt16, 1, true, true);
}

void BM_ConvertUInt16ToFloat32(benchmark::State& state) {
    convertFrame<epicsFloat32>(state, NDFloat32, 1, false, false);
}

void BM_ConvertUInt16ToUInt8(benchmark::State& state) {
    convertFrame<epicsUInt8>(state, NDUInt8, 1, false, false);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertIdentity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertBin2x2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertReverseXY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertUInt16ToFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertUInt16ToUInt8)->Unit(benchmark::kMicrosecond);

/* The console report, followed by each benchmark's time as a ratio to BM_Memcpy (means when
   the run has repetitions). */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool isMean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.run_type == Run::RT_Iteration || isMean) {
                Times& t = times[run.run_name.function_name];
                (isMean ? t.mean : t.single) = run.GetAdjustedRealTime();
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
               memcpyTimes->second.mean > 0 ? "means" : "single runs");
        for (const auto& entry : times) {
            printf("  %-28s %6.2f\n", entry.first.c_str(), entry.second.value() / reference);
        }
    }

  private:
    struct Times {
        double single = 0;
        double mean = 0;
        double value() const { return mean > 0 ? mean : single; }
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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
