/*
 * take() pops the buffer returned last or falls back to malloc, and give() puts a buffer back or
 * frees it when the list is full; malloc and free run outside the mutex.
 */
#include "fgFrameBufferPool.h"

#include <stdlib.h>

namespace fg {

FrameBufferPool::FrameBufferPool(size_t bufferBytes, size_t maxFree)
    : _bufferBytes(bufferBytes), _maxFree(maxFree) {
    // Reserved up front, so push_back in give() never reallocates while the mutex is held.
    _free.reserve(maxFree);
}

FrameBufferPool::~FrameBufferPool() {
    trim();
}

WORD* FrameBufferPool::take() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_free.empty()) {
            WORD* buffer = _free.back();
            _free.pop_back();
            return buffer;
        }
    }
    return static_cast<WORD*>(malloc(_bufferBytes));
}

void FrameBufferPool::give(WORD* buffer) {
    if (buffer == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_free.size() < _maxFree) {
            _free.push_back(buffer);
            return;
        }
    }
    free(buffer);
}

void FrameBufferPool::trim() {
    std::vector<WORD*> released;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        released.swap(_free);
        // The swap took the reserved capacity away with the buffers.
        _free.reserve(_maxFree);
    }
    for (WORD* buffer : released) {
        free(buffer);
    }
}

}  // namespace fg
