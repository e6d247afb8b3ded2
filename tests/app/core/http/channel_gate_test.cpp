#include "app/core/http/channel_gate.h"
#include "app/core/http/thread_news.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::http;
using namespace std::chrono_literals;

namespace {

// The owner of a body's thread lives on the event loop: when it goes while the thread sits in a
// write to a slow disk, which no stop cuts short, it goes at once, and the thread finishes with
// what it owns.
TEST(BodyThread, AnOwnerThatGoesDoesNotWaitForASlowWrite) {
    std::atomic_bool diskDone{false};
    std::atomic_bool finished{false};
    auto owned = std::make_shared<int>(7);
    auto gate = std::make_shared<ChannelGate>();
    std::optional<BodyThread> thread;
    thread.emplace(gate, [owned, gate, &diskDone, &finished] {
        while (!diskDone) // the write, deaf to the gate
            std::this_thread::sleep_for(5ms);
        finished = gate->stopped() && *owned == 7;
    });
    std::weak_ptr<int> watched = owned;
    owned.reset();
    // The disk answers in a second, whether or not the owner waits for it.
    std::thread disk([&diskDone] {
        std::this_thread::sleep_for(1s);
        diskDone = true;
    });
    QElapsedTimer took;
    took.start();
    thread.reset();
    EXPECT_LT(took.elapsed(), 200);
    EXPECT_FALSE(watched.expired()); // the thread still holds what it uses
    EXPECT_TRUE(test::runUntil([&] { return finished.load(); }, 5'000));
    disk.join();
}

// A thread whose waiter went posts nothing to it: what it reports then is dropped.
TEST(ThreadNews, ReportsAfterTheWaiterWentReachNothing) {
    std::function<void(qint64)> count;
    std::function<void(int)> end;
    {
        ThreadNews<int> news;
        count = news.counter();
        end = news.ender();
        count(3);
    }
    std::thread late([&] {
        count(5);
        end(1);
    });
    late.join();
    test::runUntil([] { return false; }, 50);
    SUCCEED();
}

} // namespace
