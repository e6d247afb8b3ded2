#include "app/platform/first_frame.h"

#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// How long the wait took, in milliseconds.
qint64 waited(QPointer<QQuickWindow> window, std::chrono::milliseconds most) {
    QElapsedTimer clock;
    clock.start();
    test::await(FirstFrame::drawn(window, most));
    return clock.elapsed();
}

TEST(FirstFrameTest, EndsWithTheFirstFrameOrTheBound) {
    // A shown window ends the wait with its first frame, long before the bound.
    auto shown = std::make_unique<QQuickWindow>();
    shown->resize(200, 100);
    shown->show();
    EXPECT_LT(waited(shown.get(), 20s), 10'000);

    // A window that is never shown draws nothing: the bound ends the wait.
    auto hidden = std::make_unique<QQuickWindow>();
    const qint64 bounded = waited(hidden.get(), 300ms);
    EXPECT_GE(bounded, 250); // a coarse timer may fire 5 % early
    EXPECT_LT(bounded, 10'000);

    // No window at all, or one destroyed while the wait runs, ends it at once.
    EXPECT_LT(waited(nullptr, 20s), 1'000);
    auto going = std::make_unique<QQuickWindow>();
    QQuickWindow* const raw = going.get();
    QTimer::singleShot(50, [&going] { going.reset(); });
    EXPECT_LT(waited(raw, 20s), 10'000);
}

} // namespace
