#ifndef FG_FRAME_BUFFER_POOL_H
#define FG_FRAME_BUFFER_POOL_H

#include <stddef.h>

#include <mutex>
#include <vector>

#include "tvx_types.h"

namespace fg {

/* Frame buffers of one size, allocated with malloc and kept for reuse on a short free list, so
   that a steady stream of frames neither maps nor faults in fresh memory for every frame. The
   free list holds at most maxFree buffers; a buffer given back beyond that is freed. */
class FrameBufferPool {
  public:
    FrameBufferPool(size_t bufferBytes, size_t maxFree);
    ~FrameBufferPool();

    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    /* A buffer of bufferBytes, or NULL when none can be allocated. */
    WORD* take();
    void give(WORD* buffer);
    /* Frees the buffers on the free list. */
    void trim();

  private:
    const size_t _bufferBytes;
    const size_t _maxFree;
    /* Guards _free. */
    std::mutex _mutex;
    std::vector<WORD*> _free;
};

}  // namespace fg

#endif
