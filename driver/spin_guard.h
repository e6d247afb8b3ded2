#pragma once

// Holds a spin lock for a scope. The driver's real-time thread may not block or allocate, and
// the lock is held only for a copy of a few frames, so spinning is cheaper than any wait.

#include <atomic>

namespace parvolan::mic {

class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& flag) : m_flag(flag) {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinGuard() { m_flag.clear(std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic_flag& m_flag;
};

} // namespace parvolan::mic
