#ifndef TVX_CONVERT_KERNELS_H
#define TVX_CONVERT_KERNELS_H

/* Conversion loops, one instantiation per pair of element types. Each row is handled by a
   contiguous loop without calls or branches per element, so that the compiler vectorises it.
   Binned elements are added in the order NDArrayPool::convert adds them (bins of the outer
   dimensions outermost, the X bin innermost, a reversed bin from its last element), so that
   floating-point sums round alike. */

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "epicsTypes.h"
#include "tvxConvertPlan.h"
#include "tvxConvertSimd.h"
#include "tvxConvertStream.h"

namespace tvx {

/* Sums are made in the output type and wrap; integer sums are made in the unsigned type of the
   same width so that the wrap is defined. */
template <class T, bool = std::is_integral<T>::value>
struct Accumulator {
    typedef typename std::make_unsigned<T>::type type;
};
template <class T>
struct Accumulator<T, false> {
    typedef T type;
};

template <class Out>
inline Out wrapAdd(Out a, Out b) {
    typedef typename Accumulator<Out>::type Acc;
    return static_cast<Out>(static_cast<Acc>(static_cast<Acc>(a) + static_cast<Acc>(b)));
}

/* Floating point to integer: truncated toward zero through a 64-bit integer, then cut to the
   output width as an integer cast does; for values that fit the output this is the plain cast.
   NaN and values beyond the 64-bit range, whose cast is undefined, give the smallest 64-bit
   integer cut to the output width. Unsigned 64-bit output takes [2^63, 2^64) as it is. */
template <class Out, class In>
inline Out floatToInteger(In value) {
    const In lowest = static_cast<In>(-9223372036854775808.0);
    const In limit = static_cast<In>(9223372036854775808.0);
    const epicsInt64 invalid = static_cast<epicsInt64>(-9223372036854775807LL - 1);
    if (std::is_same<Out, epicsUInt64>::value && value >= limit &&
        value < static_cast<In>(18446744073709551616.0)) {
        return static_cast<Out>(static_cast<epicsUInt64>(value));
    }
    const bool inRange = value >= lowest && value < limit;
    return static_cast<Out>(inRange ? static_cast<epicsInt64>(value) : invalid);
}

template <class Out, class In>
inline Out castValue(In value) {
    if constexpr (std::is_floating_point<In>::value && std::is_integral<Out>::value) {
        return floatToInteger<Out>(value);
    } else {
        return static_cast<Out>(value);
    }
}

/* Integer inputs of up to 16 bits: a sum of four of them is exact in 32 bits, and so is every
   partial sum in a floating-point output, so the four may be added in any order and cast once. */
template <class In>
struct ExactSumOfFour {
    static const bool value = std::is_integral<In>::value && sizeof(In) <= 2;
    typedef
        typename std::conditional<std::is_signed<In>::value, epicsInt32, epicsUInt32>::type type;
};

template <class In, class Out>
[[gnu::always_inline]] inline void castRow(Out* __restrict out, const In* __restrict in, size_t n) {
    if constexpr (std::is_same<In, Out>::value) {
        memcpy(out, in, n * sizeof(Out));
    } else {
        for (size_t i = 0; i < n; i++) {
            out[i] = castValue<Out>(in[i]);
        }
    }
}

/* Two 16-bit elements at a time: the order of the pairs is reversed and each pair swapped. */
template <class T>
[[gnu::always_inline]] inline void reverseRow16(T* __restrict out, const T* __restrict in,
                                                size_t n) {
    static_assert(sizeof(T) == 2, "16-bit elements");
    const size_t pairs = n / 2;
    const T* const source = in + (n - 2 * pairs);
    /* Unrolled: the loop is bound by its instructions rather than by memory. */
#pragma GCC unroll 4
    for (size_t i = 0; i < pairs; i++) {
        epicsUInt32 pair;
        memcpy(&pair, source + 2 * (pairs - 1 - i), sizeof(pair));
        pair = (pair << 16) | (pair >> 16);
        memcpy(out + 2 * i, &pair, sizeof(pair));
    }
    if (n % 2 != 0) {
        out[n - 1] = in[0];
    }
}

template <class In, class Out>
[[gnu::always_inline]] inline void castReverseRow(Out* __restrict out, const In* __restrict in,
                                                  size_t n) {
    if constexpr (std::is_same<In, Out>::value && sizeof(Out) == 2) {
        reverseRow16(out, in, n);
    } else {
        const In* last = in + n - 1;
        for (size_t i = 0; i < n; i++) {
            out[i] = castValue<Out>(*(last - i));
        }
    }
}

/* castRow with streamed stores, for large outputs. */
template <class In, class Out>
[[gnu::always_inline]] inline void castRowStreamed(Out* __restrict out, const In* __restrict in,
                                                   size_t n) {
    constexpr size_t kBlock = kStreamBlockBytes / sizeof(Out);
    size_t i = 0;
    for (; i < n && !isStreamAligned(out + i); i++) {
        out[i] = castValue<Out>(in[i]);
    }
    for (; i + kBlock <= n; i += kBlock) {
        Out block[kBlock];
        for (size_t k = 0; k < kBlock; k++) {
            block[k] = castValue<Out>(in[i + k]);
        }
        streamBlock(out + i, block);
    }
    for (; i < n; i++) {
        out[i] = castValue<Out>(in[i]);
    }
}

/* sum[i] += in[i], or in[n - 1 - i] reversed. */
template <class In, class Out>
[[gnu::always_inline]] inline void castAddRow(Out* __restrict sum, const In* __restrict in,
                                              size_t n, bool reverse) {
    if (reverse) {
        const In* last = in + n - 1;
        for (size_t i = 0; i < n; i++) {
            sum[i] = wrapAdd(sum[i], castValue<Out>(*(last - i)));
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            sum[i] = wrapAdd(sum[i], castValue<Out>(in[i]));
        }
    }
}

/* Bins a row of n groups of `binning` elements into n elements, stored (Add false) or added to
   them (Add true); reversed, group n - 1 - i goes to element i and is summed from its end. */
template <bool Add, class In, class Out>
[[gnu::always_inline]] inline void binRow(Out* __restrict out, const In* __restrict row, size_t n,
                                          size_t binning, bool reverse) {
    for (size_t i = 0; i < n; i++) {
        const In* group = row + (reverse ? n - 1 - i : i) * binning;
        const size_t first = reverse ? binning - 1 : 0;
        Out sum =
            Add ? wrapAdd(out[i], castValue<Out>(group[first])) : castValue<Out>(group[first]);
        for (size_t k = 1; k < binning; k++) {
            sum = wrapAdd(sum, castValue<Out>(group[reverse ? binning - 1 - k : k]));
        }
        out[i] = sum;
    }
}

/* One output row of binning 2 x 2 from the two input rows, the first one added first. */
template <class In, class Out>
[[gnu::always_inline]] inline void bin2x2Row(Out* __restrict out, const In* __restrict first,
                                             const In* __restrict second, size_t n, bool reverse) {
    if constexpr (ExactSumOfFour<In>::value) {
        typedef typename ExactSumOfFour<In>::type Sum;
        const auto pixel = [&](size_t g) {
            return castValue<Out>(static_cast<Sum>(
                static_cast<Sum>(first[2 * g]) + static_cast<Sum>(first[2 * g + 1]) +
                static_cast<Sum>(second[2 * g]) + static_cast<Sum>(second[2 * g + 1])));
        };
        size_t i = 0;
        if constexpr (Simd2x2<In, Out>::value) {
            i = bin2x2Simd(out, first, second, n, reverse);
        }
        for (; i < n; i++) {
            out[i] = pixel(reverse ? n - 1 - i : i);
        }
    } else {
        const size_t a = reverse ? 1 : 0;
        const size_t b = 1 - a;
        for (size_t i = 0; i < n; i++) {
            const size_t g = 2 * (reverse ? n - 1 - i : i);
            Out sum = wrapAdd(castValue<Out>(first[g + a]), castValue<Out>(first[g + b]));
            sum = wrapAdd(sum, castValue<Out>(second[g + a]));
            out[i] = wrapAdd(sum, castValue<Out>(second[g + b]));
        }
    }
}

/* Counts through the indices of dimensions 1 .. ndims-1, dimension 1 fastest. */
class RowCounter {
  public:
    RowCounter(int ndims, const size_t* limit) : ndims(ndims), limit(limit), index() {}
    size_t operator[](int dim) const { return index[dim]; }
    void next() {
        for (int d = 1; d < ndims; d++) {
            if (++index[d] < limit[d]) {
                return;
            }
            index[d] = 0;
        }
    }

  private:
    const int ndims;
    const size_t* const limit;
    size_t index[ND_ARRAY_MAX_DIMS];
};

inline size_t rowCount(const ConvertPlan& plan, const size_t* perDim) {
    size_t count = 1;
    for (int d = 1; d < plan.ndims; d++) {
        count *= perDim[d];
    }
    return count;
}

/* Each output row is the sum of the binning[1] x ... input rows behind it, binned in X. The row
   loops are always inlined, so that the AVX2 copy has its own: they are bound by their
   instructions as much as by memory. */
template <class In, class Out>
[[gnu::always_inline]] inline void convertRegionLoops(const ConvertPlan& plan) {
    const In* const in = static_cast<const In*>(plan.pIn);
    Out* outRow = static_cast<Out*>(plan.pOut);
    const size_t outWidth = plan.outSize[0];
    const size_t binX = plan.binning[0];
    const bool reverseX = plan.reverse[0];
    const size_t outRows = rowCount(plan, plan.outSize);
    const size_t binnedRows = rowCount(plan, plan.binning);

    /* The input row of bin index `bin` behind the output row whose first bin row is `first`:
       a reversed dimension runs backwards from the last row of its bin. */
    const auto binRowOf = [&](const In* first, const RowCounter& bin) {
        const In* row = first;
        for (int d = 1; d < plan.ndims; d++) {
            const size_t step = bin[d] * plan.inStride[d];
            row = plan.reverse[d] ? row - step : row + step;
        }
        return row;
    };
    RowCounter outIndex(plan.ndims, plan.outSize);
    for (size_t row = 0; row < outRows; row++, outRow += outWidth, outIndex.next()) {
        const In* first = in + plan.offset[0];
        for (int d = 1; d < plan.ndims; d++) {
            const size_t group = plan.reverse[d] ? plan.outSize[d] - 1 - outIndex[d] : outIndex[d];
            const size_t lastOfGroup = plan.reverse[d] ? plan.binning[d] - 1 : 0;
            first += (plan.offset[d] + group * plan.binning[d] + lastOfGroup) * plan.inStride[d];
        }
        if (binnedRows == 1 && binX == 1) {
            if (reverseX) {
                castReverseRow(outRow, first, outWidth);
            } else if (row >= plan.firstStreamedRow) {
                castRowStreamed(outRow, first, outWidth);
            } else {
                castRow(outRow, first, outWidth);
            }
            continue;
        }
        RowCounter binIndex(plan.ndims, plan.binning);
        if (binX == 2 && binnedRows == 2) {
            binIndex.next();
            bin2x2Row(outRow, first, binRowOf(first, binIndex), outWidth, reverseX);
            continue;
        }
        if (binX == 1) {
            if (reverseX) {
                castReverseRow(outRow, first, outWidth);
            } else {
                castRow(outRow, first, outWidth);
            }
        } else {
            binRow<false>(outRow, first, outWidth, binX, reverseX);
        }
        for (size_t k = 1; k < binnedRows; k++) {
            binIndex.next();
            const In* source = binRowOf(first, binIndex);
            if (binX == 1) {
                castAddRow(outRow, source, outWidth, reverseX);
            } else {
                binRow<true>(outRow, source, outWidth, binX, reverseX);
            }
        }
    }
    if (outRows > plan.firstStreamedRow) {
        streamFence();
    }
}

template <class In, class Out>
void convertRegion(const ConvertPlan& plan) {
    convertRegionLoops<In, Out>(plan);
}

#if TVX_CONVERT_AVX2
template <class In, class Out>
__attribute__((target("avx2"))) void convertRegionAvx2(const ConvertPlan& plan) {
    convertRegionLoops<In, Out>(plan);
}
#endif

template <class In, class Out>
ConvertFunction regionFunction(bool avx2) {
#if TVX_CONVERT_AVX2
    if (avx2) {
        return &convertRegionAvx2<In, Out>;
    }
#else
    (void)avx2;
#endif
    return &convertRegion<In, Out>;
}

template <class In>
ConvertFunction convertFunctionFrom(NDDataType_t typeOut, bool avx2) {
    switch (typeOut) {
        case NDInt8:
            return regionFunction<In, epicsInt8>(avx2);
        case NDUInt8:
            return regionFunction<In, epicsUInt8>(avx2);
        case NDInt16:
            return regionFunction<In, epicsInt16>(avx2);
        case NDUInt16:
            return regionFunction<In, epicsUInt16>(avx2);
        case NDInt32:
            return regionFunction<In, epicsInt32>(avx2);
        case NDUInt32:
            return regionFunction<In, epicsUInt32>(avx2);
        case NDInt64:
            return regionFunction<In, epicsInt64>(avx2);
        case NDUInt64:
            return regionFunction<In, epicsUInt64>(avx2);
        case NDFloat32:
            return regionFunction<In, epicsFloat32>(avx2);
        case NDFloat64:
            return regionFunction<In, epicsFloat64>(avx2);
    }
    return NULL;
}

}  // namespace tvx

#endif
