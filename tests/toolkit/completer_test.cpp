#include "toolkit/completer.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

using parvolan::toolkit::Completer;

namespace {

// A coroutine whose frame the test owns, so it can destroy one that still waits, as an owner
// that gives up on a wait does.
struct Held {
    struct promise_type {
        Held get_return_object() { return Held{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
    Held(Held&& other) noexcept
        : handle(std::exchange(other.handle, {})) {}
    Held& operator=(Held&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    explicit Held(std::coroutine_handle<promise_type> h)
        : handle(h) {}
    ~Held() {
        if (handle)
            handle.destroy();
    }
};

Held waitFor(Completer<int> value, std::vector<int>& seen) {
    seen.push_back(co_await value);
}

Held destroyOnResume(Completer<int> value, std::vector<int>& seen, Held& other) {
    seen.push_back(co_await value);
    other.handle.destroy();
    other.handle = {};
}

} // namespace

// Frames destroyed while they wait are never resumed, whether they went before the value came or
// were destroyed by a waiter resumed first; the waiters that remain get the value, in order.
TEST(Completer, ResumesOnlyTheWaitersThatStillExist) {
    Completer<int> value;
    std::vector<int> seen;
    auto gone = std::make_unique<Held>(waitFor(value, seen));
    Held first = waitFor(value, seen);
    Held later{std::coroutine_handle<Held::promise_type>{}};
    Held destroyer = destroyOnResume(value, seen, later);
    later = waitFor(value, seen);
    Held last = waitFor(value, seen);
    gone.reset();

    EXPECT_TRUE(value.complete(7));
    EXPECT_EQ(seen, (std::vector<int>{7, 7, 7}));
    EXPECT_FALSE(value.complete(8)) << "a second completion does nothing";
}
