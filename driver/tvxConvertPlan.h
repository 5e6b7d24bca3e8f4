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

/* The loops for one pair of data types, grouped by input type; NULL for an invalid type. */
ConvertFunction convertFunctionFrom8Bit(NDDataType_t typeIn, NDDataType_t typeOut);
ConvertFunction convertFunctionFrom16Bit(NDDataType_t typeIn, NDDataType_t typeOut);
ConvertFunction convertFunctionFrom32Bit(NDDataType_t typeIn, NDDataType_t typeOut);
ConvertFunction convertFunctionFrom64Bit(NDDataType_t typeIn, NDDataType_t typeOut);
ConvertFunction convertFunctionFromFloat(NDDataType_t typeIn, NDDataType_t typeOut);

}  // namespace tvx

#endif
