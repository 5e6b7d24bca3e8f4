#ifndef INC_NDArrayPool_H
#define INC_NDArrayPool_H

#include <stddef.h>

#include <memory>

#include "NDArray.h"

class NDArrayPoolImpl;

/* Hands out NDArrays and recycles released ones. maxMemory 0 means no limit. */
class NDArrayPool {
public:
    NDArrayPool(int maxBuffers, size_t maxMemory);
    virtual ~NDArrayPool();

    /* With pData NULL the pool supplies a block of at least dataSize bytes (0: the size the
       dimensions and type need). Returns NULL when the memory limit cannot be met. */
    NDArray* alloc(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize, void* pData);
    NDArray* copy(NDArray* pIn, NDArray* pOut, bool copyData, bool copyDimensions = true,
                  bool copyDataType = true);
    int reserve(NDArray* pArray);
    int release(NDArray* pArray);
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
    std::unique_ptr<NDArrayPoolImpl> pImpl;
};

#endif
