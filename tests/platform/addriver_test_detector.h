/*
 * Provides the detector the driver tests run against, together with the formula for its pixels.
 * publish() takes an array from the pool, stamps and fills it, swaps it into the slot of its
 * address under the port lock and then runs the callbacks. The pixels come from testPixel() with
 * the frame's unique id as the seed, so a test can recompute an element without keeping a copy of
 * the frame.
 */
#ifndef INC_addriver_test_detector_H
#define INC_addriver_test_detector_H

#include <stddef.h>

#include <atomic>

#include "ADDriver.h"

/* The pixel value at element i of a test frame with the given seed. */
template <typename T>
T testPixel(size_t i, int seed) {
    /* The remainder runs from 0 to 250: element 83 with seed 2 gives 249 + 2 = 251, which wraps to
       0. */
    return static_cast<T>((i * 3 + static_cast<size_t>(seed)) % 251);
}

template <typename T>
void fillTestPixels(void* data, size_t count, int seed) {
    T* pixels = static_cast<T*>(data);
    for (size_t i = 0; i < count; ++i) {
        pixels[i] = testPixel<T>(i, seed);
    }
}

/* A detector that publishes 2-D frames from its pool the way drivers do: time stamped, with the
   driver's attributes; the array stays in pArrays[addr] until the next frame, and the callbacks
   run without the port lock. */
class TestDetector : public ADDriver {
  public:
    explicit TestDetector(const char* portName, int maxAddr = 1, size_t maxMemory = 0)
        : ADDriver(portName, maxAddr, 0, 0, maxMemory, 0, 0, 0, 1, 0, 0) {}

    bool publish(size_t width, size_t height, NDDataType_t dataType, int uniqueId, int addr = 0) {
        size_t dims[2] = {width, height};
        NDArray* pArray = pNDArrayPool->alloc(2, dims, dataType, 0, nullptr);
        /* Without an array from the pool, publish() returns before the slot is touched, so the
           previous frame stays. */
        if (!pArray) {
            return false;
        }
        pArray->uniqueId = uniqueId;
        updateTimeStamps(pArray);
        getAttributes(pArray->pAttributeList);
        fill(pArray, width * height, uniqueId);
        lock();
        /* Releasing the slot's reference lets the previous buffer go back to the pool; without it
           each new frame would use up another buffer. */
        if (pArrays[addr]) {
            pArrays[addr]->release();
        }
        pArrays[addr] = pArray;
        unlock();
        doCallbacksGenericPointer(pArray, NDArrayData, addr);
        return true;
    }

    /* Lends the slot's array without adding a reference, so the pointer holds only until the next
       publish() or dropPublished() for that address. Null when the slot is empty. */
    NDArray* published(int addr = 0) const { return pArrays[addr]; }
    NDAttributeList* attributes() { return pAttributeList; }
    void setAcquire(int value) { setIntegerParam(ADAcquire, value); }

    /* Releases the driver's reference to the last frame. */
    void dropPublished(int addr = 0) {
        lock();
        if (pArrays[addr]) {
            pArrays[addr]->release();
            /* Without this the next publish() would release the same array a second time. */
            pArrays[addr] = nullptr;
        }
        unlock();
    }

    void setShutter(int open) override {
        ++shutterCalls;
        lastShutter = open;
    }

    std::atomic<int> shutterCalls{0};
    std::atomic<int> lastShutter{-1};

  private:
    static void fill(NDArray* pArray, size_t count, int seed) {
        switch (pArray->dataType) {
            case NDInt8:
                fillTestPixels<epicsInt8>(pArray->pData, count, seed);
                break;
            case NDUInt8:
                fillTestPixels<epicsUInt8>(pArray->pData, count, seed);
                break;
            case NDInt16:
                fillTestPixels<epicsInt16>(pArray->pData, count, seed);
                break;
            case NDUInt16:
                fillTestPixels<epicsUInt16>(pArray->pData, count, seed);
                break;
            case NDInt32:
                fillTestPixels<epicsInt32>(pArray->pData, count, seed);
                break;
            case NDUInt32:
                fillTestPixels<epicsUInt32>(pArray->pData, count, seed);
                break;
            case NDInt64:
                fillTestPixels<epicsInt64>(pArray->pData, count, seed);
                break;
            case NDUInt64:
                fillTestPixels<epicsUInt64>(pArray->pData, count, seed);
                break;
            case NDFloat32:
                fillTestPixels<epicsFloat32>(pArray->pData, count, seed);
                break;
            case NDFloat64:
                fillTestPixels<epicsFloat64>(pArray->pData, count, seed);
                break;
        }
    }
};

#endif
