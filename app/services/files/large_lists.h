#pragma once

#include "app/core/async/in_parts.h"
#include "app/services/files/local_entry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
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

// The run of entries one part of makeInParts has made: where it begins in the list, and how
// many exist. A part counts each entry as soon as it exists, so that a failure part way leaves
// a known run to take down again.
struct MadeRun {
    size_t from = 0;
    size_t count = 0;
};

// A list of `count` entries made in place by makePart(part, into, run) for part 0 ... parts - 1
// side by side (in_parts.h), each part constructing its own places of the list at `into` and
// recording them in `run`. Nothing is made twice or moved, and the list's fresh memory is
// written by many threads at once. Throws what a part failed with, after taking down every
// entry made.
template <typename MakePart> LocalEntries makeInParts(size_t count, int parts, const MakePart& makePart) {
    if (count == 0)
        return {};
    // Raw room: the list counts the entries only once all exist.
    QArrayDataPointer<LocalEntry> room(QTypedArrayData<LocalEntry>::allocate(qsizetype(count)));
    if (!room.data())
        throw std::bad_alloc();
    preferHugePages(room.data(), count * sizeof(LocalEntry));
    LocalEntry* const into = room.data();
    std::vector<MadeRun> runs(size_t(std::max(parts, 1)));
    try {
        inParts(parts, [&](int part) { makePart(part, into, runs[size_t(part)]); });
    } catch (...) { // passed on below, once what was made has gone
        for (const MadeRun& run : runs)
            std::destroy_n(into + run.from, run.count);
        throw;
    }
    room.size = qsizetype(count);
    return LocalEntries(std::move(room));
}

} // namespace parvolan
