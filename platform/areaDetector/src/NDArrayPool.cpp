/*
 * Hands out reference-counted arrays and recycles them to save allocations. An array leaves alloc
 * with a count of 1, and the release that brings the count to 0 puts it on the free list, block
 * included, for a later alloc. NDArrayPool forwards to NDArrayPoolImpl, whose mutex covers the
 * lists, the counts and the byte total that is checked against the memory limit. A holder may also
 * delete an array, in which case its destructor calls forget so that the pool drops it.
 */
#include "NDArrayPool.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "errlog.h"

/* Arrays are handed out as raw pointers that their holders may delete, so the pool keeps raw
   pointers too: every array it made, and those of them that are free. */
class NDArrayPoolImpl {
  public:
    NDArrayPoolImpl(NDArrayPool* pOwner, size_t maxMemory) : owner(pOwner), maxMemory(maxMemory) {}
    ~NDArrayPoolImpl();

    NDArray* alloc(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize, void* pData);
    int reserve(NDArray* pArray);
    int release(NDArray* pArray);
    void forget(NDArray* pArray);
    void emptyFreeList();

    int numBuffers();
    size_t maximum() const { return maxMemory; }
    size_t memory();
    int numFree();

    NDArrayPoolImpl(const NDArrayPoolImpl&) = delete;
    NDArrayPoolImpl& operator=(const NDArrayPoolImpl&) = delete;

  private:
    // The private helpers expect the caller to hold the mutex, which one thread cannot lock twice.
    NDArray* takeFree(size_t needed);
    bool giveBlock(NDArray* pArray, size_t needed);
    bool makeRoom(size_t needed);
    void removeFromLists(NDArray* pArray);
    void destroy(NDArray* pArray);

    NDArrayPool* const owner;
    const size_t maxMemory;
    std::mutex mutex; /* guards everything below and the bookkeeping fields of the arrays */
    // The sum of poolBytes over all arrays, free or in use; memory supplied by a caller is not
    // counted while it is in use.
    size_t memorySize = 0;
    std::vector<NDArray*> arrays;
    std::vector<NDArray*> freeArrays;
};

NDArrayPoolImpl::~NDArrayPoolImpl() {
    std::lock_guard<std::mutex> guard(mutex);
    while (!freeArrays.empty()) {
        destroy(freeArrays.back());
    }
    /* Arrays still in use outlive the pool as arrays of their own. */
    for (NDArray* pArray : arrays) {
        // With no pool set, their reserve and release fall back to their own count, and their
        // destructor does not call forget.
        pArray->pNDArrayPool = NULL;
    }
}

/* The smallest free block that holds `needed` bytes; else a free array without a block. */
NDArray* NDArrayPoolImpl::takeFree(size_t needed) {
    NDArray* pBest = NULL;
    NDArray* pEmpty = NULL;
    for (NDArray* pArray : freeArrays) {
        if (pArray->pData == NULL) {
            pEmpty = pArray;
        } else if (pArray->poolBytes >= needed &&
                   (pBest == NULL || pArray->poolBytes < pBest->poolBytes)) {
            pBest = pArray;
        }
    }
    // With free blocks of 100 and 500 bytes, a request for 200 takes the 500, and one for 600
    // takes an array without a block, or NULL if there is none.
    NDArray* pTaken = pBest != NULL ? pBest : pEmpty;
    if (pTaken != NULL) {
        // Once off the list, the array cannot be destroyed by makeRoom while alloc is still
        // filling it.
        freeArrays.erase(std::find(freeArrays.begin(), freeArrays.end(), pTaken));
    }
    return pTaken;
}

/* Frees free blocks, largest first, until `needed` more bytes fit within the limit. */
bool NDArrayPoolImpl::makeRoom(size_t needed) {
    if (maxMemory == 0) {
        return true;
    }
    // Written as a subtraction so that no sum can overflow. With a limit of 1000, 800 held and 300
    // needed, 800 exceeds 700, so a free block has to go.
    while (needed > maxMemory || memorySize > maxMemory - needed) {
        NDArray* pLargest = NULL;
        for (NDArray* pArray : freeArrays) {
            if (pArray->poolBytes > 0 &&
                (pLargest == NULL || pArray->poolBytes > pLargest->poolBytes)) {
                pLargest = pArray;
            }
        }
        if (pLargest == NULL) {
            return false;
        }
        destroy(pLargest);
    }
    return true;
}

/* Gives an array without a block a new one of `needed` bytes. */
bool NDArrayPoolImpl::giveBlock(NDArray* pArray, size_t needed) {
    if (!makeRoom(needed)) {
        errlogPrintf(
            "NDArrayPool::alloc: error: memory limit of %zu bytes reached, %zu in use, "
            "%zu more needed\n",
            maxMemory, memorySize, needed);
        return false;
    }
    void* pBlock = malloc(needed);
    if (pBlock == NULL) {
        errlogPrintf("NDArrayPool::alloc: error: cannot allocate %zu bytes\n", needed);
        return false;
    }
    pArray->pData = pBlock;
    pArray->poolBytes = needed;
    memorySize += needed;
    return true;
}

NDArray* NDArrayPoolImpl::alloc(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize,
                                void* pData) {
    NDArrayInfo_t info;
    if (dims == NULL || ndims < 1 || ndims > ND_ARRAY_MAX_DIMS) {
        errlogPrintf("NDArrayPool::alloc: error: invalid dimensions (ndims %d, dims %p)\n", ndims,
                     static_cast<void*>(dims));
        return NULL;
    }
    if (NDArray::computeArrayInfo(ndims, dims, dataType, &info) != ND_SUCCESS) {
        errlogPrintf("NDArrayPool::alloc: error: invalid data type %d or array too large\n",
                     static_cast<int>(dataType));
        return NULL;
    }
    const size_t needed = dataSize != 0 ? dataSize : info.totalBytes;

    std::lock_guard<std::mutex> guard(mutex);
    // No block holds SIZE_MAX bytes, so a request with caller memory gets only an array without a
    // block, and no pool block is lost when pData is overwritten.
    NDArray* pArray = takeFree(pData == NULL ? needed : SIZE_MAX);
    // A block more than half again as large as needed is replaced: for 1000 bytes, one of 1600 is
    // freed and one of 1400 is kept. takeFree returns only blocks of at least the needed size, so
    // the subtraction cannot wrap.
    if (pArray != NULL && pArray->pData != NULL && pArray->poolBytes - needed > needed / 2) {
        free(pArray->pData);
        pArray->pData = NULL;
        memorySize -= pArray->poolBytes;
        pArray->poolBytes = 0;
    }
    const bool isNew = pArray == NULL;
    if (isNew) {
        pArray = new NDArray();
        arrays.push_back(pArray);
    }
    if (pData != NULL) {
        pArray->pData = pData;
        // Marks the memory as the caller's, so that neither release nor the destructor frees it.
        pArray->pCallerData = pData;
    } else if (pArray->pData == NULL && needed > 0 && !giveBlock(pArray, needed)) {
        if (isNew) {
            destroy(pArray);
        } else {
            // takeFree removed it from the list, so it has to go back, or it would stay in arrays
            // without ever being reused.
            freeArrays.push_back(pArray);
        }
        return NULL;
    }
    // A reused block reports its full capacity, so a request for 1000 bytes served by a 1400-byte
    // block gets a dataSize of 1400.
    pArray->dataSize = pData != NULL ? needed : pArray->poolBytes;
    pArray->referenceCount = 1;
    pArray->pNDArrayPool = owner;
    pArray->uniqueId = 0;
    pArray->timeStamp = 0.0;
    pArray->epicsTS = epicsTimeStamp();
    pArray->dataType = dataType;
    pArray->ndims = ndims;
    memset(pArray->dims, 0, sizeof(pArray->dims));
    for (int i = 0; i < ndims; i++) {
        pArray->initDimension(&pArray->dims[i], dims[i]);
    }
    return pArray;
}

int NDArrayPoolImpl::reserve(NDArray* pArray) {
    std::lock_guard<std::mutex> guard(mutex);
    if (pArray == NULL || pArray->pNDArrayPool != owner) {
        errlogPrintf("NDArrayPool::reserve: error: array %p is not from this pool\n",
                     static_cast<void*>(pArray));
        return ND_ERROR;
    }
    // Free arrays keep pNDArrayPool set, so only the count tells them from arrays in use.
    if (pArray->referenceCount <= 0) {
        errlogPrintf("NDArrayPool::reserve: error: array %p is on the free list\n",
                     static_cast<void*>(pArray));
        return ND_ERROR;
    }
    pArray->referenceCount++;
    return ND_SUCCESS;
}

int NDArrayPoolImpl::release(NDArray* pArray) {
    std::lock_guard<std::mutex> guard(mutex);
    if (pArray == NULL || pArray->pNDArrayPool != owner) {
        errlogPrintf("NDArrayPool::release: error: array %p is not from this pool\n",
                     static_cast<void*>(pArray));
        return ND_ERROR;
    }
    if (pArray->referenceCount <= 0) {
        errlogPrintf("NDArrayPool::release: error: array %p is already free\n",
                     static_cast<void*>(pArray));
        return ND_ERROR;
    }
    if (--pArray->referenceCount > 0) {
        return ND_SUCCESS;
    }
    /* Caller memory goes back to the caller; any other block, also one that replaced the
       pool's own, is the array's from now on. */
    if (pArray->pData == pArray->pCallerData) {
        pArray->pData = NULL;
    }
    pArray->pCallerData = NULL;
    if (pArray->pData == NULL) {
        pArray->dataSize = 0;
    }
    // Moves the total to the block the array now has. If a holder swapped a 1000-byte block for
    // one of 4000 and set dataSize to match, the total grows by 3000.
    memorySize = memorySize - pArray->poolBytes + pArray->dataSize;
    pArray->poolBytes = pArray->dataSize;
    freeArrays.push_back(pArray);
    return ND_SUCCESS;
}

void NDArrayPoolImpl::removeFromLists(NDArray* pArray) {
    arrays.erase(std::remove(arrays.begin(), arrays.end(), pArray), arrays.end());
    freeArrays.erase(std::remove(freeArrays.begin(), freeArrays.end(), pArray), freeArrays.end());
    memorySize -= pArray->poolBytes;
    pArray->poolBytes = 0;
}

void NDArrayPoolImpl::forget(NDArray* pArray) {
    // Reached from the array's destructor when a holder deletes an array instead of releasing it;
    // the destructor frees the data itself afterwards.
    std::lock_guard<std::mutex> guard(mutex);
    removeFromLists(pArray);
}

void NDArrayPoolImpl::destroy(NDArray* pArray) {
    removeFromLists(pArray);
    // Keeps the destructor from calling forget, which would lock the mutex this thread already
    // holds.
    pArray->pNDArrayPool = NULL;
    delete pArray;
}

// Frees the arrays nobody holds, blocks included; those in use stay in the pool.
void NDArrayPoolImpl::emptyFreeList() {
    std::lock_guard<std::mutex> guard(mutex);
    while (!freeArrays.empty()) {
        destroy(freeArrays.back());
    }
}

int NDArrayPoolImpl::numBuffers() {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(arrays.size());
}

size_t NDArrayPoolImpl::memory() {
    std::lock_guard<std::mutex> guard(mutex);
    return memorySize;
}

int NDArrayPoolImpl::numFree() {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(freeArrays.size());
}

NDArrayPool::NDArrayPool(int, size_t maxMemory)
    : pImpl(std::make_unique<NDArrayPoolImpl>(this, maxMemory)) {}

NDArrayPool::~NDArrayPool() = default;

NDArray* NDArrayPool::alloc(int ndims, size_t* dims, NDDataType_t dataType, size_t dataSize,
                            void* pData) {
    return pImpl->alloc(ndims, dims, dataType, dataSize, pData);
}

NDArray* NDArrayPool::copy(NDArray* pIn, NDArray* pOut, bool copyData, bool copyDimensions,
                           bool copyDataType) {
    NDArrayInfo_t info;
    // getInfo also rejects an unknown type or a dimension count out of range, which keeps the loop
    // below within sizes.
    if (pIn == NULL || pIn->getInfo(&info) != ND_SUCCESS) {
        errlogPrintf("NDArrayPool::copy: error: invalid input array\n");
        return NULL;
    }
    NDArray* pCopy = pOut;
    if (pCopy == NULL) {
        size_t sizes[ND_ARRAY_MAX_DIMS];
        for (int i = 0; i < pIn->ndims; i++) {
            sizes[i] = pIn->dims[i].size;
        }
        pCopy = alloc(pIn->ndims, sizes, pIn->dataType, 0, NULL);
        if (pCopy == NULL) {
            return NULL;
        }
    }
    // Done before any other field changes, so a failed copy leaves a given pOut as it was.
    if (copyData) {
        if (pIn->pData == NULL || pCopy->pData == NULL || pCopy->dataSize < info.totalBytes) {
            errlogPrintf("NDArrayPool::copy: error: %zu bytes do not fit in %zu\n", info.totalBytes,
                         pCopy->dataSize);
            // Only an array allocated here is given back; a pOut from the caller remains the
            // caller's.
            if (pOut == NULL) {
                pCopy->release();
            }
            return NULL;
        }
        memcpy(pCopy->pData, pIn->pData, info.totalBytes);
    }
    if (copyDimensions) {
        pCopy->ndims = pIn->ndims;
        memcpy(pCopy->dims, pIn->dims, sizeof(pCopy->dims));
    }
    if (copyDataType) {
        pCopy->dataType = pIn->dataType;
    }
    pCopy->uniqueId = pIn->uniqueId;
    pCopy->timeStamp = pIn->timeStamp;
    pCopy->epicsTS = pIn->epicsTS;
    // A recycled array still has the attributes of its former use, since alloc does not reset
    // them.
    pCopy->pAttributeList->clear();
    pIn->pAttributeList->copy(pCopy->pAttributeList);
    return pCopy;
}

int NDArrayPool::reserve(NDArray* pArray) {
    return pImpl->reserve(pArray);
}

int NDArrayPool::release(NDArray* pArray) {
    return pImpl->release(pArray);
}

void NDArrayPool::forget(NDArray* pArray) {
    pImpl->forget(pArray);
}

int NDArrayPool::getNumBuffers() {
    return pImpl->numBuffers();
}

size_t NDArrayPool::getMaxMemory() {
    return pImpl->maximum();
}

size_t NDArrayPool::getMemorySize() {
    return pImpl->memory();
}

int NDArrayPool::getNumFree() {
    return pImpl->numFree();
}

void NDArrayPool::emptyFreeList() {
    pImpl->emptyFreeList();
}
