#pragma once

#include "app/services/files/local_entry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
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

// A block of memory for large arrays of plain values, freed with it. From half a huge page up
// it is made of whole huge pages, so that no part of it costs a fault per small page.
class LargeBuffer {
public:
    LargeBuffer() = default;

    explicit LargeBuffer(size_t bytes) {
        constexpr size_t kHugePage = size_t(2) << 20;
        if (bytes >= kHugePage / 2) {
            const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
            m_memory.reset(static_cast<std::byte*>(std::aligned_alloc(kHugePage, rounded)));
            if (m_memory)
                ::madvise(m_memory.get(), rounded, MADV_HUGEPAGE);
        } else {
            m_memory.reset(static_cast<std::byte*>(std::malloc(std::max<size_t>(bytes, 1))));
        }
        if (!m_memory)
            throw std::bad_alloc();
    }

    // `count` values of `T` from `offset` bytes on (a multiple of T's alignment).
    template <typename T> T* at(size_t offset, size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        T* const values = reinterpret_cast<T*>(m_memory.get() + offset);
        std::uninitialized_default_construct_n(values, count);
        return values;
    }

private:
    struct Free {
        void operator()(std::byte* memory) const { std::free(memory); }
    };
    std::unique_ptr<std::byte, Free> m_memory;
};

} // namespace parvolan
