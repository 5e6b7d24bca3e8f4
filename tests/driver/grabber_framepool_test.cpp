/*
 * Checks that a frame buffer pool hands out again the buffers returned to it, up to a fixed
 * number, and still works after a trim.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fgFrameBufferPool.h"

namespace {

TEST(FrameBufferPool, ReusesUpToItsBoundAndFreesTheRest) {
    fg::FrameBufferPool pool(1024, 2);
    std::vector<WORD*> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(pool.take());
        ASSERT_NE(nullptr, taken.back());
        // With two-byte WORDs, 511 is the last index in 1024 bytes.
        taken.back()[511] = static_cast<WORD>(i);
    }
    for (WORD* buffer : taken) {
        pool.give(buffer);
    }
    /* The first two given back are kept; the other two were freed. */
    const std::set<WORD*> kept = {taken[0], taken[1]};
    WORD* first = pool.take();
    WORD* second = pool.take();
    // Compared as sets: the order of reuse is left open.
    EXPECT_EQ(kept, (std::set<WORD*>{first, second}));
    pool.give(first);
    pool.give(second);
    pool.trim();
    WORD* fresh = pool.take();
    ASSERT_NE(nullptr, fresh);
    pool.give(fresh);
    pool.give(nullptr);
}

}  // namespace
