/*
 * Converts a region of an NDArray into a new array from the pool, changing type, binning and
 * mirroring in one pass. convert first picks the loops for the pair of types, then planRegion
 * checks the request against the input and fills a ConvertPlan. Only then is an output allocated,
 * so refused requests cost no array. The output's dimensions and metadata are set before the data
 * are copied whole or converted by the chosen loops, which read everything they need from the
 * plan.
 */
#include "tvxArrayConverter.h"

#include <errlog.h>
#include <limits.h>
#include <string.h>

#include "tvxConvertPlan.h"
#include "tvxConvertStream.h"

namespace tvx {

namespace {

int fail(const char* reason) {
    errlogPrintf("tvx::ArrayConverter::convert: error: %s\n", reason);
    return ND_ERROR;
}

ConvertFunction convertFunction(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2 = false) {
    switch (typeIn) {
        case NDInt8:
        case NDUInt8:
            return convertFunctionFrom8Bit(typeIn, typeOut, avx2);
        case NDInt16:
        case NDUInt16:
            return convertFunctionFrom16Bit(typeIn, typeOut, avx2);
        case NDInt32:
        case NDUInt32:
            return convertFunctionFrom32Bit(typeIn, typeOut, avx2);
        case NDInt64:
        case NDUInt64:
            return convertFunctionFrom64Bit(typeIn, typeOut, avx2);
        case NDFloat32:
        case NDFloat64:
            return convertFunctionFromFloat(typeIn, typeOut, avx2);
    }
    return NULL;
}

int compoundBinning(int inBinning, int binning) {
    // Two ints multiplied in 64 bits cannot overflow; 65536 x 65536 is then clamped to INT_MAX
    // instead of wrapping to 0.
    const long long product = static_cast<long long>(inBinning) * binning;
    return product > INT_MAX ? INT_MAX : product < INT_MIN ? INT_MIN : static_cast<int>(product);
}

/* Checks the array and the request; fills the plan's sizes and steps. */
int planRegion(NDArray* pIn, const NDDimension_t* outDims, ConvertPlan* pPlan) {
    if (pIn->ndims < 1 || pIn->ndims > ND_ARRAY_MAX_DIMS) {
        return fail("input ndims out of range");
    }
    NDArrayInfo_t info;
    // NDUInt8 stands for any valid output type here: NULL can only mean that the input type is
    // unknown.
    if (convertFunction(pIn->dataType, NDUInt8) == NULL || pIn->getInfo(&info) != ND_SUCCESS) {
        return fail("input data type invalid");
    }
    if (pIn->pData == NULL || pIn->dataSize < info.totalBytes) {
        return fail("input data missing or smaller than its dimensions");
    }
    pPlan->ndims = pIn->ndims;
    size_t stride = 1;
    for (int i = 0; i < pIn->ndims; i++) {
        const NDDimension_t& wanted = outDims[i];
        if (wanted.binning < 1) {
            return fail("binning less than 1");
        }
        const size_t binning = static_cast<size_t>(wanted.binning);
        const size_t outSize = wanted.size / binning;
        if (outSize == 0) {
            return fail("output size 0");
        }
        const size_t inSize = pIn->dims[i].size;
        // The offset is tested first so that the subtraction cannot wrap, and dividing avoids an
        // overflowing product. Of 100 elements, offset 4, size 100 and binning 8 pass: 12 bins fit
        // in the remaining 96, and the dropped remainder is never read.
        if (wanted.offset > inSize || outSize > (inSize - wanted.offset) / binning) {
            return fail("region beyond the input array");
        }
        pPlan->outSize[i] = outSize;
        pPlan->inStride[i] = stride;
        pPlan->offset[i] = wanted.offset;
        pPlan->binning[i] = binning;
        pPlan->reverse[i] = wanted.reverse != 0;
        // An input of 640 x 480 gets strides 1 and 640.
        stride *= inSize;
    }
    pPlan->pIn = pIn->pData;
    return ND_SUCCESS;
}

bool isWholeArray(const NDArray* pIn, const NDDimension_t* outDims) {
    for (int i = 0; i < pIn->ndims; i++) {
        const NDDimension_t& wanted = outDims[i];
        if (wanted.size != pIn->dims[i].size || wanted.offset != 0 || wanted.binning != 1 ||
            wanted.reverse != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The processor is asked once per converter, and only for Loops::Fastest.
ArrayConverter::ArrayConverter(NDArrayPool* pPool, Loops loops)
    : _pool(pPool), _avx2(loops == Loops::Fastest && processorRunsAvx2Loops()) {}

int ArrayConverter::convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut,
                            const NDDimension_t* outDims) const {
    if (ppOut == NULL) {
        return fail("no output pointer");
    }
    *ppOut = NULL;
    if (pIn == NULL || outDims == NULL) {
        return fail("no input array or no output dimensions");
    }
    const ConvertFunction function = convertFunction(pIn->dataType, dataTypeOut, _avx2);
    // NULL alone does not tell which type is invalid. Trying a valid input type singles out the
    // output type; a bad input type is left for planRegion to report.
    if (function == NULL && convertFunction(NDUInt8, dataTypeOut) == NULL) {
        return fail("output data type invalid");
    }
    ConvertPlan plan = {};
    if (planRegion(pIn, outDims, &plan) != ND_SUCCESS) {
        return ND_ERROR;
    }
    // No step after a successful allocation returns an error, so pOut always reaches the caller.
    NDArray* pOut = _pool->alloc(plan.ndims, plan.outSize, dataTypeOut, 0, NULL);
    if (pOut == NULL) {
        return fail("no output array");
    }
    for (int i = 0; i < plan.ndims; i++) {
        NDDimension_t& dim = pOut->dims[i];
        const NDDimension_t& inDim = pIn->dims[i];
        dim = outDims[i];
        dim.size = plan.outSize[i];
        dim.offset = inDim.offset + outDims[i].offset;
        dim.binning = compoundBinning(inDim.binning, outDims[i].binning);
        // Two mirrorings cancel out: a reversed input with reverse requested gives 0.
        if (inDim.reverse != 0) {
            dim.reverse = !dim.reverse;
        }
    }
    pOut->uniqueId = pIn->uniqueId;
    pOut->timeStamp = pIn->timeStamp;
    pOut->epicsTS = pIn->epicsTS;
    /* Attributes of a recycled output array that the input lacks stay, as in the framework. */
    pIn->pAttributeList->copy(pOut->pAttributeList);

    NDArrayInfo_t info;
    pOut->getInfo(&info);
    if (dataTypeOut == pIn->dataType && isWholeArray(pIn, outDims)) {
        memcpy(pOut->pData, pIn->pData, info.totalBytes);
    } else {
        plan.pOut = pOut->pData;
        // For an output of at least 16 MiB with rows of 8192 bytes this is row 1024; smaller
        // outputs get SIZE_MAX, so no row is streamed.
        plan.firstStreamedRow = firstStreamedRow(
            info.totalBytes, plan.outSize[0] * static_cast<size_t>(info.bytesPerElement));
        // Not NULL here: both types have been checked by now.
        function(plan);
    }
    *ppOut = pOut;
    return ND_SUCCESS;
}

}  // namespace tvx
