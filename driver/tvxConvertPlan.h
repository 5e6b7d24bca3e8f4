#ifndef TVX_CONVERT_PLAN_H
#define TVX_CONVERT_PLAN_H

#include <stddef.h>

#include "NDArray.h"

namespace tvx {

/* A checked conversion of a region of one array into another, in elements. Dimension 0 is the
   row; the output is contiguous and holds outSize[0] x ... x outSize[ndims - 1] elements. */
struct ConvertPlan {
    int ndims;
    size_t outSize[ND_ARRAY_MAX_DIMS];
    size_t inStride[ND_ARRAY_MAX_DIMS];
    size_t offset[ND_ARRAY_MAX_DIMS];
    size_t binning[ND_ARRAY_MAX_DIMS];
    bool reverse[ND_ARRAY_MAX_DIMS];
    /* Output rows from this one on that are cast straight from the input bypass the cache. */
    size_t firstStreamedRow;
    const void* pIn;
    void* pOut;
};

typedef void (*ConvertFunction)(const ConvertPlan& plan);

/* On x86 the loops are compiled twice, the second time for AVX2, for processors that have it. */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TVX_CONVERT_AVX2 1
#endif

inline bool processorRunsAvx2Loops() {
#if TVX_CONVERT_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

/* The loops for one pair of data types, grouped by input type, in their AVX2 copy or in the
   other; NULL for an invalid type. */
ConvertFunction convertFunctionFrom8Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2);
ConvertFunction convertFunctionFrom16Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2);
ConvertFunction convertFunctionFrom32Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2);
ConvertFunction convertFunctionFrom64Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2);
ConvertFunction convertFunctionFromFloat(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2);

}  // namespace tvx

#endif
