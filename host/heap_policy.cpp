#include "host/heap_policy.h"

#include <cstdio>

#include <malloc.h>

namespace parvolan {

namespace {

// Blocks of this size and larger (decoded pictures, video frames, file pages) get pages of their
// own, which go back to the system when the block is freed. Smaller blocks are too many to pay
// a system call each.
constexpr int kOwnPagesFrom = 512 * 1024;

} // namespace

void setLongRunHeapPolicy() {
    // glibc raises its threshold for giving a block its own pages each time such a block is
    // freed, up to 32 MiB: after the first large pictures every later one is carved from the
    // heap of the thread that made it, and what a thread's heap once held it keeps. Over hours
    // the resident size climbed by a few MiB per decoding thread every minute or two. A fixed
    // threshold turns the raising off. The number of heaps stays glibc's: with large blocks
    // out of them, fewer heaps saved nothing measurable and would make the decoders wait on
    // each other's locks.
    if (::mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom) != 1)
        std::fprintf(stderr, "Parvolan: the allocator refused a fixed threshold for large blocks\n");
}

} // namespace parvolan
