#ifndef TVX_CONVERT_STREAM_H
#define TVX_CONVERT_STREAM_H

/* Stores that bypass the cache. An output frame larger than the cache does not stay there for
   its reader anyway, and ordinary stores would first read every line of it from memory. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx {

/* Outputs of at least kStreamingBytes are written with streamBlock after their first
   kCachedHeadBytes, which stay cached for the reader that starts there. */
const size_t kStreamingBytes = 16u << 20;
const size_t kCachedHeadBytes = 8u << 20;

inline size_t firstStreamedRow(size_t outputBytes, size_t rowBytes) {
    return outputBytes >= kStreamingBytes ? kCachedHeadBytes / rowBytes : SIZE_MAX;
}

const size_t kStreamBlockBytes = 64;

/* Writes kStreamBlockBytes from `block` to `target`, which is aligned to 16 bytes. */
inline void streamBlock(void* target, const void* block) {
#if defined(__SSE2__)
    for (size_t b = 0; b < kStreamBlockBytes; b += 16) {
        _mm_stream_si128(
            reinterpret_cast<__m128i*>(static_cast<char*>(target) + b),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const char*>(block) + b)));
    }
#else
    memcpy(target, block, kStreamBlockBytes);
#endif
}

/* Orders the streamed stores before the stores that publish the output. */
inline void streamFence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

inline bool isStreamAligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

}  // namespace tvx

#endif
