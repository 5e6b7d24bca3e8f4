/* NDArrayPool::convert, written for clarity rather than speed: every output element is summed
   from the input elements its bins cover, in the order the framework adds them. */
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "NDArrayPool.h"
#include "NDDataTypeSize.h"
#include "epicsTypes.h"
#include "errlog.h"

namespace {

int fail(const char* reason) {
    errlogPrintf("NDArrayPool::convert: error: %s\n", reason);
    return ND_ERROR;
}

/* Calls f with a value of the element type of `type`. */
template <class F>
void withElementType(NDDataType_t type, F f) {
    switch (type) {
        case NDInt8:
            return f(epicsInt8());
        case NDUInt8:
            return f(epicsUInt8());
        case NDInt16:
            return f(epicsInt16());
        case NDUInt16:
            return f(epicsUInt16());
        case NDInt32:
            return f(epicsInt32());
        case NDUInt32:
            return f(epicsUInt32());
        case NDInt64:
            return f(epicsInt64());
        case NDUInt64:
            return f(epicsUInt64());
        case NDFloat32:
            return f(epicsFloat32());
        case NDFloat64:
            return f(epicsFloat64());
    }
}

/* A C cast, defined also where C leaves it undefined: a floating-point value that no 64-bit
   integer holds (unsigned 64-bit output takes [2^63, 2^64)) becomes INT64_MIN, then is cut. */
template <class Out, class In>
Out castElement(In value) {
    if constexpr (std::is_floating_point<In>::value && std::is_integral<Out>::value) {
        if (std::is_same<Out, epicsUInt64>::value && value >= 0x1p63 && value < 0x1p64) {
            return static_cast<Out>(static_cast<epicsUInt64>(value));
        }
        if (!(value >= -0x1p63 && value < 0x1p63)) {
            return static_cast<Out>(INT64_MIN);
        }
        return static_cast<Out>(static_cast<epicsInt64>(value));
    } else {
        return static_cast<Out>(value);
    }
}

/* a + b in the output type; integer sums wrap. */
template <class Out>
Out addElements(Out a, Out b) {
    if constexpr (std::is_integral<Out>::value) {
        typedef typename std::make_unsigned<Out>::type Unsigned;
        return static_cast<Out>(static_cast<Unsigned>(static_cast<Unsigned>(a) + b));
    } else {
        return a + b;
    }
}

/* Output element o sums, starting from 0, the input elements of its bins: bin b of dimension d
   is input element offset + (o_d * binning + b) from the region's start, or from its end when
   the dimension is reversed; the bins of dimension 0 are added innermost. */
template <class In, class Out>
void convertRegion(const NDArray* pIn, const NDDimension_t* region, const size_t* outSize,
                   NDArray* pOut) {
    const In* in = static_cast<const In*>(pIn->pData);
    Out* out = static_cast<Out*>(pOut->pData);
    size_t outCount = 1;
    size_t binCount = 1;
    for (int d = 0; d < pIn->ndims; d++) {
        outCount *= outSize[d];
        binCount *= static_cast<size_t>(region[d].binning);
    }
    for (size_t o = 0; o < outCount; o++) {
        Out sum = 0;
        for (size_t b = 0; b < binCount; b++) {
            size_t index = 0;
            size_t stride = 1;
            size_t outRest = o;
            size_t binRest = b;
            for (int d = 0; d < pIn->ndims; d++) {
                const size_t binning = static_cast<size_t>(region[d].binning);
                const size_t k = outRest % outSize[d] * binning + binRest % binning;
                outRest /= outSize[d];
                binRest /= binning;
                const size_t last = outSize[d] * binning - 1;
                index += (region[d].offset + (region[d].reverse ? last - k : k)) * stride;
                stride *= pIn->dims[d].size;
            }
            sum = addElements(sum, castElement<Out>(in[index]));
        }
        out[o] = sum;
    }
}

template <class In, class Out>
void castElements(const NDArray* pIn, size_t count, NDArray* pOut) {
    const In* in = static_cast<const In*>(pIn->pData);
    Out* out = static_cast<Out*>(pOut->pData);
    for (size_t i = 0; i < count; i++) {
        out[i] = castElement<Out>(in[i]);
    }
}

/* Checks the input array and the requested region; the output sizes on success. */
int checkRegion(NDArray* pIn, const NDDimension_t* outDims, size_t* outSize) {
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
    for (int d = 0; d < pIn->ndims; d++) {
        if (outDims[d].binning < 1) {
            return fail("binning less than 1");
        }
        const size_t binning = static_cast<size_t>(outDims[d].binning);
        outSize[d] = outDims[d].size / binning;
        if (outSize[d] == 0) {
            return fail("output size 0");
        }
        const size_t inSize = pIn->dims[d].size;
        if (outDims[d].offset > inSize || outSize[d] > (inSize - outDims[d].offset) / binning) {
            return fail("region beyond the input array");
        }
    }
    return ND_SUCCESS;
}

int multiplyBinning(int a, int b) {
    const long long product = static_cast<long long>(a) * b;
    return product > INT32_MAX   ? INT32_MAX
           : product < INT32_MIN ? INT32_MIN
                                 : static_cast<int>(product);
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
    size_t outSize[ND_ARRAY_MAX_DIMS];
    if (checkRegion(pIn, outDims, outSize) != ND_SUCCESS) {
        return ND_ERROR;
    }
    NDArray* pOut = alloc(pIn->ndims, outSize, dataTypeOut, 0, NULL);
    if (pOut == NULL) {
        return fail("no output array");
    }
    pOut->uniqueId = pIn->uniqueId;
    pOut->timeStamp = pIn->timeStamp;
    pOut->epicsTS = pIn->epicsTS;
    /* Attributes of a recycled output array that the input lacks stay, as in the framework. */
    pIn->pAttributeList->copy(pOut->pAttributeList);
    bool wholeArray = true;
    for (int d = 0; d < pIn->ndims; d++) {
        pOut->dims[d] = outDims[d];
        pOut->dims[d].size = outSize[d];
        wholeArray = wholeArray && outSize[d] == pIn->dims[d].size && outDims[d].offset == 0 &&
                     outDims[d].binning == 1 && outDims[d].reverse == 0;
    }
    NDArrayInfo_t info;
    pOut->getInfo(&info);
    *ppOut = pOut;
    /* Neither type nor dimensions change: a copy that keeps the requested dimensions. */
    if (wholeArray && dataTypeOut == pIn->dataType) {
        memcpy(pOut->pData, pIn->pData, info.totalBytes);
        return ND_SUCCESS;
    }
    withElementType(pIn->dataType, [&](auto inElement) {
        withElementType(dataTypeOut, [&](auto outElement) {
            typedef decltype(inElement) In;
            typedef decltype(outElement) Out;
            if (wholeArray) {
                castElements<In, Out>(pIn, info.nElements, pOut);
            } else {
                convertRegion<In, Out>(pIn, outDims, outSize, pOut);
            }
        });
    });
    for (int d = 0; d < pIn->ndims; d++) {
        NDDimension_t& dim = pOut->dims[d];
        dim.offset += pIn->dims[d].offset;
        dim.binning = multiplyBinning(dim.binning, pIn->dims[d].binning);
        if (pIn->dims[d].reverse != 0) {
            dim.reverse = !dim.reverse;
        }
    }
    return ND_SUCCESS;
}

int NDArrayPool::convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut) {
    NDDimension_t outDims[ND_ARRAY_MAX_DIMS] = {};
    if (pIn != NULL && pIn->ndims >= 1 && pIn->ndims <= ND_ARRAY_MAX_DIMS) {
        for (int d = 0; d < pIn->ndims; d++) {
            pIn->initDimension(&outDims[d], pIn->dims[d].size);
        }
    }
    return convert(pIn, ppOut, dataTypeOut, outDims);
}
