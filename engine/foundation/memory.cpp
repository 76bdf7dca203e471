#include "foundation/memory.h"

#include <malloc.h>

namespace memory {

namespace {

// Above the largest document text and the growth of its buffer while it is written.
constexpr int k_largest_heap_block = 64 * 1024 * 1024;
// Four of the largest texts, so that a write-back's output and the texts it replaced are reused.
constexpr int k_kept_free_bytes = 256 * 1024 * 1024;

}

void keep_large_blocks()
{
    // Setting either fixes it: the C library then no longer moves the thresholds by itself. A
    // setting it refuses leaves the default, which only costs speed.
    (void)mallopt(M_MMAP_THRESHOLD, k_largest_heap_block);
    (void)mallopt(M_TRIM_THRESHOLD, k_kept_free_bytes);
}

}
