/*
 * Exercises how NDArrayPool hands out, reuses and drops arrays, and how NDArray behaves with and
 * without a pool. An array comes from alloc with one reference, reserve and release move the
 * count, and at zero the array joins the free list, from which a later alloc may take the same
 * object again. The tests follow this through getNumBuffers, getNumFree and getMemorySize. Object
 * addresses are compared on purpose, since reuse is part of what is checked. LogCapture gathers
 * the error lines that refused calls write.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "NDArray.h"
#include "errlog.h"

namespace {

void collectMessage(void* pPrivate, const char* message) {
    static_cast<std::vector<std::string>*>(pPrivate)->push_back(message);
}

/* Collects the error log lines written while it exists. */
class LogCapture {
  public:
    // Registers the address of `lines`, so the object must stay in place while it exists; a copy
    // would not be registered but would still unregister on destruction.
    LogCapture() { errlogAddListener(collectMessage, &lines); }
    // Has to name the same function and pointer as the registration. Members are destroyed after
    // this body, so the listener is gone before the vector is.
    ~LogCapture() { errlogRemoveListeners(collectMessage, &lines); }
    // True if one captured line contains the text anywhere, so callers can test for the start of a
    // message without its details.
    bool contains(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

// One dimension of single bytes makes the requested size equal to the byte count. Returns null
// when the pool refuses.
NDArray* allocBytes(NDArrayPool& pool, size_t bytes) {
    size_t sizes[1] = {bytes};
    return pool.alloc(1, sizes, NDUInt8, 0, NULL);
}

TEST(NDArrayPoolTest, AllocGivesAFreshArray) {
    NDArrayPool pool(0, 0);
    size_t sizes[3] = {4, 3, 2};
    NDArray* pArray = pool.alloc(3, sizes, NDInt32, 0, NULL);
    ASSERT_NE(pArray, nullptr);
    EXPECT_EQ(pArray->getReferenceCount(), 1);
    EXPECT_EQ(pArray->pNDArrayPool, &pool);
    // 4 * 3 * 2 elements of 4 bytes are 96 bytes.
    EXPECT_EQ(pArray->dataSize, 96u);
    EXPECT_EQ(pool.getMemorySize(), 96u);
    EXPECT_EQ(pool.getNumBuffers(), 1);
    // Leaves traces in the array, which the next alloc has to wipe when it takes the same object.
    pArray->dims[0].offset = 5;
    pArray->dims[1].binning = 4;
    pArray->dims[2].reverse = 1;
    pArray->uniqueId = 9;
    EXPECT_EQ(pArray->release(), ND_SUCCESS);
    EXPECT_EQ(pool.getNumFree(), 1);

    size_t smaller[2] = {5, 4};
    // Needs 5 * 4 * 4 = 80 bytes, which fits the free block of 96, so the same object comes back.
    NDArray* pReused = pool.alloc(2, smaller, NDFloat32, 0, NULL);
    ASSERT_EQ(pReused, pArray);
    EXPECT_EQ(pReused->ndims, 2);
    EXPECT_EQ(pReused->dataType, NDFloat32);
    EXPECT_EQ(pReused->uniqueId, 0);
    // The entries not listed are zero, so the comparison also requires unused dimensions to be
    // cleared. Used ones start with binning 1.
    const NDDimension_t expected[ND_ARRAY_MAX_DIMS] = {{5, 0, 1, 0}, {4, 0, 1, 0}};
    EXPECT_EQ(memcmp(pReused->dims, expected, sizeof(expected)), 0);
    EXPECT_EQ(pool.getNumFree(), 0);
    pReused->release();
}

TEST(NDArrayPoolTest, ReuseTakesTheSmallestFreeBlockThatFits) {
    NDArrayPool pool(0, 0);
    NDArray* pSmall = allocBytes(pool, 1000);
    NDArray* pMedium = allocBytes(pool, 2000);
    NDArray* pLarge = allocBytes(pool, 4000);
    // Released neither in rising nor falling size, so taking the first or the last free block
    // would not give the expected one.
    pLarge->release();
    pSmall->release();
    pMedium->release();
    ASSERT_EQ(pool.getMemorySize(), 7000u);

    // 1000 is too small; 2000 and 4000 fit, and the smaller one wins. 2000 is within 1.5 * 1500 =
    // 2250, so the block is kept and dataSize stays at 2000.
    NDArray* pFit = allocBytes(pool, 1500);
    EXPECT_EQ(pFit, pMedium);
    EXPECT_EQ(pFit->dataSize, 2000u);
    EXPECT_EQ(pool.getMemorySize(), 7000u);

    /* The only free block left that fits is over 1.5 times the need: it is replaced. */
    NDArray* pReplaced = allocBytes(pool, 2500);
    EXPECT_EQ(pReplaced, pLarge);
    EXPECT_EQ(pReplaced->dataSize, 2500u);
    EXPECT_EQ(pool.getMemorySize(), 5500u);
    EXPECT_EQ(pool.getNumBuffers(), 3);
    pFit->release();
    pReplaced->release();
}

TEST(NDArrayPoolTest, MemoryLimitFreesLargestFreeBlocksFirstThenFails) {
    NDArrayPool pool(0, 10000);
    EXPECT_EQ(pool.getMaxMemory(), 10000u);
    NDArray* pSmall = allocBytes(pool, 3000);
    NDArray* pLarge = allocBytes(pool, 5000);
    pSmall->release();
    pLarge->release();

    // No free block holds 6000, and 8000 + 6000 exceeds the limit. Dropping the free 5000 is
    // enough, as 3000 + 6000 = 9000, so the 3000 block stays.
    NDArray* pBig = allocBytes(pool, 6000);
    ASSERT_NE(pBig, nullptr);
    EXPECT_EQ(pool.getMemorySize(), 9000u);
    EXPECT_EQ(pool.getNumFree(), 1);
    EXPECT_EQ(pool.getNumBuffers(), 2);

    LogCapture log;
    // The 6000 in use cannot be dropped, so even without the free 3000 the total would be 12000.
    // The free block is gone afterwards although the call failed.
    EXPECT_EQ(allocBytes(pool, 6000), nullptr);
    EXPECT_TRUE(log.contains("NDArrayPool::alloc: error: memory limit")) << log.lines.size();
    EXPECT_EQ(pool.getNumFree(), 0);
    EXPECT_EQ(pool.getNumBuffers(), 1);
    EXPECT_EQ(pool.getMemorySize(), 6000u);

    pBig->release();
    // A request of exactly the limit is allowed once the free 6000 block has been dropped.
    NDArray* pAfter = allocBytes(pool, 10000);
    EXPECT_NE(pAfter, nullptr);
    pAfter->release();
}

TEST(NDArrayPoolTest, ReferenceCountingAndReleaseTwice) {
    NDArrayPool pool(0, 0);
    NDArray* pArray = allocBytes(pool, 100);
    // Two holders now need two releases; the array becomes free only with the second.
    EXPECT_EQ(pArray->reserve(), ND_SUCCESS);
    EXPECT_EQ(pArray->getReferenceCount(), 2);
    EXPECT_EQ(pool.release(pArray), ND_SUCCESS);
    EXPECT_EQ(pool.getNumFree(), 0);
    EXPECT_EQ(pArray->release(), ND_SUCCESS);
    EXPECT_EQ(pool.getNumFree(), 1);

    LogCapture log;
    // Releasing a free array is refused and must not list it a second time, or two later allocs
    // could receive the same array. Reserving one is refused as well.
    EXPECT_EQ(pArray->release(), ND_ERROR);
    EXPECT_TRUE(log.contains("NDArrayPool::release: error:"));
    EXPECT_EQ(pool.reserve(pArray), ND_ERROR);
    EXPECT_EQ(pool.getNumFree(), 1);
    EXPECT_EQ(pArray->getReferenceCount(), 0);

    NDArrayPool other(0, 0);
    NDArray* pForeign = allocBytes(other, 10);
    // A pool accepts only its own arrays. The refused call leaves the count at 1, so the release
    // below still works through the owning pool.
    EXPECT_EQ(pool.release(pForeign), ND_ERROR);
    EXPECT_EQ(pool.release(NULL), ND_ERROR);
    EXPECT_EQ(pForeign->getReferenceCount(), 1);
    pForeign->release();
}

TEST(NDArrayPoolTest, CallerMemoryIsUsedButNeverFreedOrCounted) {
    NDArrayPool pool(0, 0);
    std::vector<epicsUInt16> buffer(12, 5);
    size_t sizes[2] = {4, 3};
    // The 24 bytes belong to the vector, so the pool must neither free them nor count them. The
    // vector has to live for as long as the array uses it.
    NDArray* pArray = pool.alloc(2, sizes, NDUInt16, buffer.size() * 2, buffer.data());
    ASSERT_NE(pArray, nullptr);
    EXPECT_EQ(pArray->pData, buffer.data());
    EXPECT_EQ(pArray->dataSize, 24u);
    EXPECT_EQ(pool.getMemorySize(), 0u);
    pArray->release();
    EXPECT_EQ(pool.getMemorySize(), 0u);

    NDArray* pOwn = allocBytes(pool, 50);
    // The object is reused but the caller's pointer is not: the array gets a block of its own, and
    // only now does the pool count memory.
    EXPECT_EQ(pOwn, pArray);
    EXPECT_NE(pOwn->pData, buffer.data());
    EXPECT_EQ(pool.getMemorySize(), 50u);
    pOwn->release();
}

TEST(NDArrayPoolTest, HoldersMayReplaceDataOrDeleteArrays) {
    NDArrayPool pool(0, 0);
    NDArray* pArray = allocBytes(pool, 100);
    // Pool blocks come from malloc, so a holder that swaps one must use free and malloc and set
    // dataSize to match.
    free(pArray->pData);
    pArray->pData = malloc(300);
    pArray->dataSize = 300;
    pArray->release();
    // The total follows the new dataSize at the release, rising from 100 to 300, and the next
    // request for 250 bytes fits.
    EXPECT_EQ(pool.getMemorySize(), 300u);
    EXPECT_EQ(allocBytes(pool, 250), pArray);

    // Deleting an array that is in use also takes it out of the pool's counts.
    delete pArray;
    EXPECT_EQ(pool.getNumBuffers(), 0);
    EXPECT_EQ(pool.getMemorySize(), 0u);
    EXPECT_EQ(pool.getNumFree(), 0);
}

TEST(NDArrayPoolTest, ArraysInUseOutliveThePool) {
    NDArray* pArray = NULL;
    {
        NDArrayPool pool(0, 0);
        pArray = allocBytes(pool, 64);
        // Leaves one free array in the pool, so it is destroyed with one free and one in use.
        allocBytes(pool, 32)->release();
        ASSERT_EQ(pool.getNumFree(), 1);
    }
    // The array is cut loose from the destroyed pool. Its data stays valid, release() just lowers
    // the count, and the holder has to delete it.
    EXPECT_EQ(pArray->pNDArrayPool, nullptr);
    memset(pArray->pData, 1, 64);
    EXPECT_EQ(pArray->release(), ND_SUCCESS);
    delete pArray;
}

TEST(NDArrayTest, ArrayWithoutPool) {
    size_t sizes[2] = {3, 2};
    NDArray array(2, sizes, NDUInt16, 12, malloc(12));
    // The count starts at 1 for the creator, so one reserve allows two releases; the third is
    // refused and the count stays at 0.
    EXPECT_EQ(array.getReferenceCount(), 1);
    EXPECT_EQ(array.reserve(), ND_SUCCESS);
    EXPECT_EQ(array.release(), ND_SUCCESS);
    EXPECT_EQ(array.release(), ND_SUCCESS);
    LogCapture log;
    EXPECT_EQ(array.release(), ND_ERROR);
    EXPECT_TRUE(log.contains("NDArray::release: error:"));
    EXPECT_EQ(array.getReferenceCount(), 0);
}

TEST(NDArrayTest, GetInfoDescribesAMonoArray) {
    size_t sizes[2] = {2560, 2160};
    // No data is needed, because getInfo works from the dimensions and the type alone.
    NDArray image(2, sizes, NDUInt16, 0, NULL);
    NDArrayInfo_t info;
    ASSERT_EQ(image.getInfo(&info), ND_SUCCESS);
    EXPECT_EQ(info.nElements, 2560u * 2160u);
    EXPECT_EQ(info.bytesPerElement, 2);
    EXPECT_EQ(info.totalBytes, 2560u * 2160u * 2u);
    EXPECT_EQ(info.colorMode, NDColorModeMono);
    EXPECT_EQ(info.xDim, 0);
    EXPECT_EQ(info.yDim, 1);
    EXPECT_EQ(info.xSize, 2560u);
    EXPECT_EQ(info.ySize, 2160u);
    EXPECT_EQ(info.xStride, 1u);
    // One step in y skips a whole row of 2560 elements; strides count elements, not bytes.
    EXPECT_EQ(info.yStride, 2560u);

    size_t line[1] = {7};
    NDArray profile(1, line, NDFloat64, 0, NULL);
    ASSERT_EQ(profile.getInfo(&info), ND_SUCCESS);
    EXPECT_EQ(info.totalBytes, 56u);
    EXPECT_EQ(info.ySize, 1u);

    image.dataType = static_cast<NDDataType_t>(12);
    EXPECT_EQ(image.getInfo(&info), ND_ERROR);
    // The product of the dimensions alone exceeds size_t, even at one byte per element, and must
    // be reported instead of wrapping.
    size_t huge[2] = {SIZE_MAX / 2, 3};
    EXPECT_EQ(NDArray::computeArrayInfo(2, huge, NDUInt8, &info), ND_ERROR);
    EXPECT_EQ(profile.getInfo(NULL), ND_ERROR);
}

TEST(NDArrayPoolTest, AllocRejectsBadDimensions) {
    NDArrayPool pool(0, 0);
    size_t sizes[ND_ARRAY_MAX_DIMS + 1] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    LogCapture log;
    EXPECT_EQ(pool.alloc(0, sizes, NDUInt8, 0, NULL), nullptr);
    EXPECT_EQ(pool.alloc(ND_ARRAY_MAX_DIMS + 1, sizes, NDUInt8, 0, NULL), nullptr);
    EXPECT_EQ(pool.alloc(2, NULL, NDUInt8, 0, NULL), nullptr);
    EXPECT_EQ(pool.alloc(2, sizes, static_cast<NDDataType_t>(15), 0, NULL), nullptr);
    // Each of the four refused calls logs exactly one line.
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(pool.getNumBuffers(), 0);

    NDArray* pWide = pool.alloc(ND_ARRAY_MAX_DIMS, sizes, NDUInt8, 0, NULL);
    ASSERT_NE(pWide, nullptr);
    // Ten dimensions, the most allowed, of size 2 give 2^10 = 1024 bytes.
    EXPECT_EQ(pWide->dataSize, 1024u);
    pWide->release();
}

TEST(NDArrayPoolTest, CopyDuplicatesDataAndDescription) {
    NDArrayPool pool(0, 0);
    size_t sizes[2] = {3, 2};
    NDArray* pIn = pool.alloc(2, sizes, NDInt16, 0, NULL);
    for (int i = 0; i < 6; i++) {
        static_cast<epicsInt16*>(pIn->pData)[i] = static_cast<epicsInt16>(i - 3);
    }
    pIn->dims[1].reverse = 1;
    pIn->uniqueId = 17;
    pIn->epicsTS = {300, 400};
    pIn->timeStamp = 300.0000004;
    pIn->pAttributeList->add("Frame", "", NDAttrString, const_cast<char*>("dark"));
    // A null target makes the pool allocate the copy.
    NDArray* pCopy = pool.copy(pIn, NULL, true);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(pCopy, pIn);
    EXPECT_EQ(memcmp(pCopy->pData, pIn->pData, 12), 0);
    EXPECT_EQ(memcmp(pCopy->dims, pIn->dims, sizeof(pIn->dims)), 0);
    EXPECT_EQ(pCopy->uniqueId, 17);
    EXPECT_EQ(pCopy->epicsTS.secPastEpoch, 300u);
    EXPECT_EQ(pCopy->epicsTS.nsec, 400u);
    EXPECT_EQ(pCopy->timeStamp, 300.0000004);
    std::string frame;
    ASSERT_NE(pCopy->pAttributeList->find("Frame"), nullptr);
    EXPECT_EQ(pCopy->pAttributeList->find("Frame")->getValue(frame), ND_SUCCESS);
    EXPECT_EQ(frame, "dark");
    /* A copy into an array replaces the attributes it had. */
    pCopy->pAttributeList->add("Stale", "", NDAttrString, const_cast<char*>("x"));
    ASSERT_EQ(pool.copy(pIn, pCopy, false), pCopy);
    EXPECT_EQ(pCopy->pAttributeList->count(), 1);
    pCopy->release();
    pIn->release();
}

TEST(NDArrayPoolTest, ConcurrentAllocAndRelease) {
    NDArrayPool pool(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&pool, t]() {
            for (int i = 0; i < 500; i++) {
                // Requests 256, 320 or 384 bytes, with threads out of step so that they compete
                // for different sizes. Even 384 is not over 1.5 times 256, so any free block that
                // is large enough can be reused as it is.
                NDArray* pArray = allocBytes(pool, 256 + 64 * ((i + t) % 3));
                ASSERT_NE(pArray, nullptr);
                // Writes the full dataSize, which may exceed the request when a larger block was
                // reused.
                memset(pArray->pData, t, pArray->dataSize);
                pArray->reserve();
                pArray->release();
                pArray->release();
            }
        });
    }
    // All threads must be finished before the counts are read and the pool is destroyed.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pool.getNumFree(), pool.getNumBuffers());
    // Twelve is four threads times three sizes; without reuse there would be 2000 buffers.
    EXPECT_LE(pool.getNumBuffers(), 12);
}

}  // namespace
