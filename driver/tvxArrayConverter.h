#ifndef TVX_ARRAY_CONVERTER_H
#define TVX_ARRAY_CONVERTER_H

#include "NDArray.h"

namespace tvx {

/* Converts arrays as NDArrayPool::convert does, into arrays allocated from the pool it is given.
   Holds nothing but the pool and its choice of loops: any number of threads may convert at once. */
class ArrayConverter {
  public:
    /* The loops that convert: the fastest this processor runs (on x86 with AVX2, those compiled
       for it), or those that every processor of its architecture runs. */
    enum class Loops { Fastest, Portable };

    explicit ArrayConverter(NDArrayPool* pPool, Loops loops = Loops::Fastest);

    /* A new array, *ppOut, from the region of pIn that outDims[0 .. pIn->ndims-1] describe, in
       dataTypeOut. Per dimension: size and offset count input elements; the output size is
       size / binning (the remainder dropped); each output element is the sum, in the output type,
       of the binning x ... input elements it covers, each cast to the output type as a C cast does
       (integer sums wrap; floating point to integer truncates, and NaN or values beyond 64 bits
       give INT64_MIN cut to the output width); with reverse the binned region is mirrored.
       Neither type nor dimensions changing, the data are copied as they are.
       Output dimensions: that size; offset = input offset + requested; binning = input binning x
       requested; reverse = requested, negated when the input dimension is reversed (also for a
       copy, whose dimensions the framework resets to the requested ones). uniqueId, timeStamp,
       epicsTS and the attributes are copied; attributes that a recycled output array had and the
       input lacks stay, as in the framework. Returns ND_SUCCESS with *ppOut holding one reference
       for the caller; ND_ERROR with *ppOut NULL, and an errlog line, for a missing array or
       dimensions, ndims outside 1 .. ND_ARRAY_MAX_DIMS, an invalid type, input data missing or
       smaller than its dimensions, a binning below 1, a zero output size, binned elements beyond
       the input, or when the pool has no array to give. */
    int convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut,
                const NDDimension_t* outDims) const;

  private:
    NDArrayPool* const _pool;
    const bool _avx2;
};

}  // namespace tvx

#endif
