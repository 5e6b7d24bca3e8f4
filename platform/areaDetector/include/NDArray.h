#ifndef INC_NDArray_H
#define INC_NDArray_H

#include <stddef.h>

#include <atomic>
#include <memory>

#include "NDAttribute.h"
#include "NDAttributeList.h"
#include "epicsTime.h"

#define ND_ARRAY_MAX_DIMS 10

typedef enum {
    NDColorModeMono,
    NDColorModeBayer,
    NDColorModeRGB1,
    NDColorModeRGB2,
    NDColorModeRGB3,
    NDColorModeYUV444,
    NDColorModeYUV422,
    NDColorModeYUV421
} NDColorMode_t;

typedef struct NDDimension {
    size_t size;
    size_t offset;
    int binning;
    int reverse;
} NDDimension_t;

typedef struct NDArrayInfo {
    size_t nElements;
    int bytesPerElement;
    size_t totalBytes;
    NDColorMode_t colorMode;
    int xDim;
    int yDim;
    int colorDim;
    size_t xSize;
    size_t ySize;
    size_t colorSize;
    size_t xStride;
    size_t yStride;
    size_t colorStride;
} NDArrayInfo_t;

class NDArrayPool;

/* Reference counted; an array made here starts with count 1. Without a pool, release only
   counts down; the destructor frees pData unless it is memory handed to NDArrayPool::alloc. */
class NDArray {
  public:
    NDArray();
    NDArray(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize, void* pData);
    virtual ~NDArray();

    int initDimension(NDDimension_t* pDimension, size_t size);
    static int computeArrayInfo(int ndims, size_t* dims, NDDataType_t dataType, NDArrayInfo* pInfo);
    int getInfo(NDArrayInfo_t* pInfo);
    int reserve();
    int release();
    int getReferenceCount() const { return referenceCount.load(); }

    NDArray(const NDArray&) = delete;
    NDArray& operator=(const NDArray&) = delete;

    NDArrayPool* pNDArrayPool;
    int uniqueId;
    double timeStamp;
    epicsTimeStamp epicsTS;
    int ndims;
    NDDimension_t dims[ND_ARRAY_MAX_DIMS];
    NDDataType_t dataType;
    /* Bytes in pData, which is allocated with malloc and freed with free. */
    size_t dataSize;
    void* pData;
    /* Kept by the pool when the array is reused, as in ADCore. */
    NDAttributeList* pAttributeList;

  private:
    friend class NDArrayPool;
    friend class NDArrayPoolImpl;
    std::atomic<int> referenceCount;
    /* Memory handed in by whoever allocated the array; never freed by the array or its pool. */
    void* pCallerData;
    /* Bytes of pData counted in the pool's memory size (0 for caller memory). */
    size_t poolBytes;
    std::unique_ptr<NDAttributeList> attributes;
};

#include "NDArrayPool.h"

#endif
