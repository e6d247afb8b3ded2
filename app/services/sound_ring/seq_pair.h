#pragma once

// Plain C++ with no Qt: a real-time thread writes, others read, and nobody waits.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace parvolan::fastaudio {

// Two words one thread writes together and any thread reads together, without a lock: a
// sequence count, odd while the writer rewrites them, lets a reader take both from one write.
// A reader that keeps meeting a write gets nothing rather than waiting on it.
template <typename A, typename B>
class SeqPair {
public:
    SeqPair(A a, B b) : a_(a), b_(b) {}

    // The one writing thread only.
    void store(A a, B b) {
        const std::uint32_t seq = seq_.load(std::memory_order_relaxed);
        seq_.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        a_.store(a, std::memory_order_relaxed);
        b_.store(b, std::memory_order_relaxed);
        seq_.store(seq + 2, std::memory_order_release);
    }

    std::optional<std::pair<A, B>> load() const {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::uint32_t before = seq_.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            std::pair<A, B> read{a_.load(std::memory_order_relaxed), b_.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == before)
                return read;
        }
        return std::nullopt;
    }

private:
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<A> a_;
    std::atomic<B> b_;
};

} // namespace parvolan::fastaudio
