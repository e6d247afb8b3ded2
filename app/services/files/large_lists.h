#pragma once

#include "app/services/files/local_entry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace parvolan {

// The lists of a large walk or index take tens of megabytes of fresh memory, and every fresh
// page costs a fault when first written: on a virtual machine that cost outweighs the copying.
// Huge pages cut the faults 512-fold. Only whole huge pages inside the still unwritten buffer
// are marked; the mark is a hint, so a system without them simply ignores it.
inline void preferHugePages(const void* buffer, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (begin + bytes) & ~(kHugePage - 1);
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

inline void reserveLarge(LocalEntries& list, qsizetype count) {
    list.reserve(count);
    preferHugePages(list.constData(), size_t(list.capacity()) * sizeof(LocalEntry));
}

template <typename T> void reserveLarge(std::vector<T>& list, size_t count) {
    list.reserve(count);
    preferHugePages(list.data(), list.capacity() * sizeof(T));
}

} // namespace parvolan
