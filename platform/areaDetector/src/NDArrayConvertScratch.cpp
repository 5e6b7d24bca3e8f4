/*
 * Returns a per-thread buffer that grows but never shrinks, so a later call in the same thread may
 * reuse or move it.
 */
#include <stddef.h>

#include <vector>

#include "NDArrayConvertPlan.h"

void* convertScratchRow(size_t bytes) {
    thread_local std::vector<max_align_t> row;
    const size_t needed = (bytes + sizeof(max_align_t) - 1) / sizeof(max_align_t);
    if (row.size() < needed) {
        row.resize(needed);
    }
    return row.data();
}
