#include <limits.h>
#include <string.h>

#include "NDArrayConvertPlan.h"
#include "NDArrayConvertStream.h"
#include "NDArrayPool.h"
#include "NDDataTypeSize.h"
#include "errlog.h"

namespace {

ConvertFunction convertFunctionFor(NDDataType_t typeIn, NDDataType_t typeOut) {
    switch (typeIn) {
        case NDInt8:
        case NDUInt8:
            return convertFunctionFrom8Bit(typeIn, typeOut);
        case NDInt16:
        case NDUInt16:
            return convertFunctionFrom16Bit(typeIn, typeOut);
        case NDInt32:
        case NDUInt32:
            return convertFunctionFrom32Bit(typeIn, typeOut);
        case NDInt64:
        case NDUInt64:
            return convertFunctionFrom64Bit(typeIn, typeOut);
        case NDFloat32:
        case NDFloat64:
            return convertFunctionFromFloat(typeIn, typeOut);
    }
    return NULL;
}

int fail(const char* reason) {
    errlogPrintf("NDArrayPool::convert: error: %s\n", reason);
    return ND_ERROR;
}

/* Checks the input array and the requested region; fills the plan's sizes and steps. */
int planRegion(NDArray* pIn, const NDDimension_t* outDims, ConvertPlan* pPlan) {
    NDArrayInfo_t info;
    if (pIn->ndims < 1 || pIn->ndims > ND_ARRAY_MAX_DIMS) {
        return fail("input ndims out of range");
    }
    if (pIn->getInfo(&info) != ND_SUCCESS) {
        return fail("input data type invalid or input too large");
    }
    if (pIn->pData == NULL || pIn->dataSize < info.totalBytes) {
        return fail("input data missing or smaller than its dimensions");
    }
    pPlan->ndims = pIn->ndims;
    size_t stride = 1;
    for (int i = 0; i < pIn->ndims; i++) {
        const size_t inSize = pIn->dims[i].size;
        const NDDimension_t& wanted = outDims[i];
        if (wanted.binning < 1) {
            return fail("binning less than 1");
        }
        pPlan->outSize[i] = wanted.size / static_cast<size_t>(wanted.binning);
        if (pPlan->outSize[i] == 0) {
            return fail("output size 0");
        }
        if (wanted.offset > inSize ||
            pPlan->outSize[i] > (inSize - wanted.offset) / static_cast<size_t>(wanted.binning)) {
            return fail("region beyond the input array");
        }
        pPlan->inStride[i] = stride;
        pPlan->offset[i] = wanted.offset;
        pPlan->binning[i] = static_cast<size_t>(wanted.binning);
        pPlan->reverse[i] = wanted.reverse != 0;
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

int combinedBinning(int inBinning, int binning) {
    const long long product = static_cast<long long>(inBinning) * binning;
    return product > INT_MAX ? INT_MAX : product < INT_MIN ? INT_MIN : static_cast<int>(product);
}

}  // namespace

int NDArrayPool::convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut,
                         NDDimension_t* outDims) {
    if (ppOut == NULL) {
        return fail("no output pointer");
    }
    *ppOut = NULL;
    if (pIn == NULL || outDims == NULL) {
        return fail("no input array or no output dimensions");
    }
    if (ndDataTypeSize(dataTypeOut) == 0) {
        return fail("output data type invalid");
    }
    ConvertPlan plan = {};
    if (planRegion(pIn, outDims, &plan) != ND_SUCCESS) {
        return ND_ERROR;
    }
    const bool plainCopy = dataTypeOut == pIn->dataType && isWholeArray(pIn, outDims);

    NDArray* pOut = alloc(plan.ndims, plan.outSize, dataTypeOut, 0, NULL);
    if (pOut == NULL) {
        return fail("no output array");
    }
    for (int i = 0; i < plan.ndims; i++) {
        NDDimension_t& dim = pOut->dims[i];
        const NDDimension_t& inDim = pIn->dims[i];
        const NDDimension_t& wanted = outDims[i];
        dim = wanted;
        dim.size = plan.outSize[i];
        if (!plainCopy) {
            dim.offset = inDim.offset + wanted.offset;
            dim.binning = combinedBinning(inDim.binning, wanted.binning);
            dim.reverse = (inDim.reverse != 0) != (wanted.reverse != 0);
        }
    }
    if (plainCopy) {
        NDArrayInfo_t info;
        pIn->getInfo(&info);
        memcpy(pOut->pData, pIn->pData, info.totalBytes);
    } else {
        plan.pOut = pOut->pData;
        plan.firstStreamedRow = ndconvert::firstStreamedRow(
            pOut->dataSize, plan.outSize[0] * ndDataTypeSize(dataTypeOut));
        convertFunctionFor(pIn->dataType, dataTypeOut)(plan);
    }
    pOut->uniqueId = pIn->uniqueId;
    pOut->timeStamp = pIn->timeStamp;
    pOut->epicsTS = pIn->epicsTS;
    pIn->pAttributeList->copy(pOut->pAttributeList);
    *ppOut = pOut;
    return ND_SUCCESS;
}

int NDArrayPool::convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut) {
    NDDimension_t outDims[ND_ARRAY_MAX_DIMS];
    if (pIn != NULL) {
        if (pIn->ndims < 1 || pIn->ndims > ND_ARRAY_MAX_DIMS) {
            if (ppOut != NULL) {
                *ppOut = NULL;
            }
            return fail("input ndims out of range");
        }
        for (int i = 0; i < pIn->ndims; i++) {
            pIn->initDimension(&outDims[i], pIn->dims[i].size);
        }
    }
    const int status = convert(pIn, ppOut, dataTypeOut, outDims);
    if (status == ND_SUCCESS) {
        memcpy((*ppOut)->dims, pIn->dims, sizeof(NDDimension_t) * pIn->ndims);
    }
    return status;
}
