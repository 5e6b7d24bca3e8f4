/*
 * Implements an array that carries its dimensions, data type and data pointer together with a
 * reference count. Arrays from a pool pass reserve, release and notice of their destruction on to
 * it; arrays without one keep count themselves. computeArrayInfo derives element and byte counts
 * from sizes and type, and getInfo applies it to the array's own dimensions.
 */
#include "NDArray.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NDDataTypeSize.h"
#include "errlog.h"

NDArray::NDArray()
    : pNDArrayPool(NULL),
      uniqueId(0),
      timeStamp(0.0),
      epicsTS(),
      ndims(0),
      dims(),
      dataType(NDInt8),
      dataSize(0),
      pData(NULL),
      pAttributeList(NULL),
      referenceCount(1),
      pCallerData(NULL),
      poolBytes(0),
      attributes(std::make_unique<NDAttributeList>()) {
    pAttributeList = attributes.get();
}

// Missing or out-of-range sizes leave ndims at 0, while type, size and data are still stored.
// pCallerData stays NULL, so the destructor frees data, which must therefore come from malloc.
NDArray::NDArray(int nDims, size_t* sizes, NDDataType_t type, size_t size, void* data) : NDArray() {
    if (sizes != NULL && nDims > 0 && nDims <= ND_ARRAY_MAX_DIMS) {
        ndims = nDims;
        for (int i = 0; i < nDims; i++) {
            initDimension(&dims[i], sizes[i]);
        }
    }
    dataType = type;
    dataSize = size;
    pData = data;
}

NDArray::~NDArray() {
    if (pNDArrayPool != NULL) {
        // The pool must drop its raw pointer to this array before the memory goes.
        pNDArrayPool->forget(this);
    }
    if (pData != pCallerData) {
        free(pData);
    }
}

int NDArray::initDimension(NDDimension_t* pDimension, size_t size) {
    if (pDimension == NULL) {
        return ND_ERROR;
    }
    pDimension->size = size;
    pDimension->offset = 0;
    pDimension->binning = 1;
    pDimension->reverse = 0;
    return ND_SUCCESS;
}

int NDArray::computeArrayInfo(int nDims, size_t* sizes, NDDataType_t type, NDArrayInfo* pInfo) {
    const size_t bytesPerElement = ndDataTypeSize(type);
    if (pInfo == NULL || sizes == NULL || nDims < 0 || nDims > ND_ARRAY_MAX_DIMS ||
        bytesPerElement == 0) {
        return ND_ERROR;
    }
    size_t nElements = 1;
    for (int i = 0; i < nDims; i++) {
        // Dividing first detects an overflow without causing it; a size of 0 skips the test to
        // avoid dividing by zero.
        if (sizes[i] != 0 && nElements > SIZE_MAX / sizes[i]) {
            return ND_ERROR;
        }
        nElements *= sizes[i];
    }
    if (nElements > SIZE_MAX / bytesPerElement) {
        return ND_ERROR;
    }
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->nElements = nElements;
    pInfo->bytesPerElement = static_cast<int>(bytesPerElement);
    pInfo->totalBytes = nElements * bytesPerElement;
    pInfo->colorMode = NDColorModeMono;
    pInfo->xDim = 0;
    pInfo->yDim = 1;
    pInfo->colorDim = -1;
    pInfo->xSize = nDims > 0 ? sizes[0] : 0;
    pInfo->ySize = nDims > 1 ? sizes[1] : 1;
    pInfo->colorSize = 1;
    pInfo->xStride = 1;
    // Rows follow each other in memory, so for 640 by 480 elements the next row starts 640
    // elements on.
    pInfo->yStride = pInfo->xSize;
    pInfo->colorStride = 1;
    return ND_SUCCESS;
}

int NDArray::getInfo(NDArrayInfo_t* pInfo) {
    if (ndims < 0 || ndims > ND_ARRAY_MAX_DIMS) {
        return ND_ERROR;
    }
    size_t sizes[ND_ARRAY_MAX_DIMS];
    for (int i = 0; i < ndims; i++) {
        sizes[i] = dims[i].size;
    }
    return computeArrayInfo(ndims, sizes, dataType, pInfo);
}

int NDArray::reserve() {
    if (pNDArrayPool != NULL) {
        return pNDArrayPool->reserve(this);
    }
    referenceCount++;
    return ND_SUCCESS;
}

int NDArray::release() {
    if (pNDArrayPool != NULL) {
        return pNDArrayPool->release(this);
    }
    int count = referenceCount.load();
    // A failed exchange reloads count, so the check is repeated and concurrent releases cannot
    // take it below 0. Reaching 0 does not delete the array.
    do {
        if (count <= 0) {
            errlogPrintf("NDArray::release: error: array %p is not reserved\n",
                         static_cast<void*>(this));
            return ND_ERROR;
        }
    } while (!referenceCount.compare_exchange_weak(count, count - 1));
    return ND_SUCCESS;
}
