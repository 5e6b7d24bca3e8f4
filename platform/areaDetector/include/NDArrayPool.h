#ifndef INC_NDArrayPool_H
#define INC_NDArrayPool_H

#include <stddef.h>

#include <memory>

#include "NDArray.h"

class NDArrayPoolImpl;

/* Hands out NDArrays and recycles released ones; safe to use from several threads.
   maxMemory limits the bytes of the blocks the pool owns (0: no limit); maxBuffers is accepted
   and not used. Errors are reported through errlogPrintf as "NDArrayPool::<method>: error: ...". */
class NDArrayPool {
  public:
    NDArrayPool(int maxBuffers, size_t maxMemory);
    virtual ~NDArrayPool();

    /* With pData NULL the pool supplies a block of at least dataSize bytes (0: the size the
       dimensions and type need): the smallest free block that fits (replaced when it is over 1.5
       times the need), else a new one, for which free blocks are given up, largest first, when
       the limit requires. Returns NULL when the limit cannot be met. Memory passed in pData is
       used as it is and never freed by the pool. The array has reference count 1. */
    NDArray* alloc(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize, void* pData);
    NDArray* copy(NDArray* pIn, NDArray* pOut, bool copyData, bool copyDimensions = true,
                  bool copyDataType = true);
    int reserve(NDArray* pArray);
    /* At count 0 the array goes to the free list; releasing a free array is an error. */
    int release(NDArray* pArray);
    /* A new array from the region of pIn that outDims describe (size and offset in input
       elements, binning, reverse: the binned result mirrored), in dataTypeOut: output size size /
       binning (remainder dropped), binned elements summed in the output type (integer sums wrap),
       elements cast as C casts them (floating point to integer truncates through a 64-bit integer;
       NaN and values beyond 64 bits give INT64_MIN cut to the output width). Output dimensions:
       offset and binning compounded with the input's, reverse negated where the input is
       reversed; a plain copy (neither type nor dimensions change) keeps the requested ones.
       ND_ERROR, with *ppOut NULL, for binned elements beyond the input, a zero output size, a
       binning below 1 or a missing array. The three-argument form asks for the whole array. */
    int convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut, NDDimension_t* outDims);
    int convert(NDArray* pIn, NDArray** ppOut, NDDataType_t dataTypeOut);

    int getNumBuffers();
    size_t getMaxMemory();
    size_t getMemorySize();
    int getNumFree();
    void emptyFreeList();

    NDArrayPool(const NDArrayPool&) = delete;
    NDArrayPool& operator=(const NDArrayPool&) = delete;

  private:
    friend class NDArray;
    /* Called by ~NDArray for an array of this pool that is deleted directly. */
    void forget(NDArray* pArray);

    std::unique_ptr<NDArrayPoolImpl> pImpl;
};

#endif
