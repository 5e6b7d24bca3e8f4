#include "tvxArrayConverter.h"

#include <errlog.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace tvx {

namespace {

int fail(const char* reason) {
    errlogPrintf("tvx::ArrayConverter::convert: error: %s\n", reason);
    return ND_ERROR;
}

bool isValidType(NDDataType_t type) {
    return type >= NDInt8 && type <= NDFloat64;
}

int compoundBinning(int inBinning, int binning) {
    const long long product = static_cast<long long>(inBinning) * binning;
    return product > INT_MAX ? INT_MAX : product < INT_MIN ? INT_MIN : static_cast<int>(product);
}

/* Checks the array and the request; the output sizes on success. */
int checkRequest(NDArray* pIn, const NDDimension_t* outDims, size_t* outSizes) {
    if (pIn->ndims < 1 || pIn->ndims > ND_ARRAY_MAX_DIMS) {
        return fail("input ndims out of range");
    }
    NDArrayInfo_t info;
    if (!isValidType(pIn->dataType) || pIn->getInfo(&info) != ND_SUCCESS) {
        return fail("input data type invalid");
    }
    if (pIn->pData == NULL || pIn->dataSize < info.totalBytes) {
        return fail("input data missing or smaller than its dimensions");
    }
    for (int i = 0; i < pIn->ndims; i++) {
        const NDDimension_t& wanted = outDims[i];
        if (wanted.binning < 1) {
            return fail("binning less than 1");
        }
        const size_t binning = static_cast<size_t>(wanted.binning);
        outSizes[i] = wanted.size / binning;
        if (outSizes[i] == 0) {
            return fail("output size 0");
        }
        const size_t inSize = pIn->dims[i].size;
        if (wanted.offset > inSize || outSizes[i] > (inSize - wanted.offset) / binning) {
            return fail("region beyond the input array");
        }
    }
    return ND_SUCCESS;
}

}  // namespace

int ArrayConverter::convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut,
                            const NDDimension_t* outDims) const {
    if (ppOut == NULL) {
        return fail("no output pointer");
    }
    *ppOut = NULL;
    if (pIn == NULL || outDims == NULL) {
        return fail("no input array or no output dimensions");
    }
    if (!isValidType(dataTypeOut)) {
        return fail("output data type invalid");
    }
    size_t outSizes[ND_ARRAY_MAX_DIMS];
    if (checkRequest(pIn, outDims, outSizes) != ND_SUCCESS) {
        return ND_ERROR;
    }
    NDDimension_t request[ND_ARRAY_MAX_DIMS];
    memcpy(request, outDims, pIn->ndims * sizeof(NDDimension_t));
    NDArray* pOut = NULL;
    if (_pool->convert(pIn, &pOut, dataTypeOut, request) != ND_SUCCESS) {
        return fail("no output array");
    }
    for (int i = 0; i < pIn->ndims; i++) {
        NDDimension_t& dim = pOut->dims[i];
        const NDDimension_t& inDim = pIn->dims[i];
        dim = outDims[i];
        dim.size = outSizes[i];
        dim.offset = inDim.offset + outDims[i].offset;
        dim.binning = compoundBinning(inDim.binning, outDims[i].binning);
        if (inDim.reverse != 0) {
            dim.reverse = !dim.reverse;
        }
    }
    *ppOut = pOut;
    return ND_SUCCESS;
}

}  // namespace tvx
