/*
 * Checks that exit steps run one after another, each within its own time limit, and that a host's
 * exit request is answered only when they are done. The small coroutines below act as steps that
 * hang, take time or fail. Those that finish add their name to ran, which the tests compare with
 * the expected order.
 */
#include "app/platform/exit_sequence.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// A step that never ends, as a hung assistant or player would.
Task<void> hang() {
    StepEnd never;
    co_await qCoro(&never, &StepEnd::finished);
}

// The name is added only after the sleep, so a step dropped at its limit leaves no trace in ran.
Task<void> takes(std::chrono::milliseconds time, QStringList* ran, QString name) {
    co_await QCoro::sleepFor(time);
    *ran << name;
}

Task<void> fails() {
    throw std::runtime_error("the player is gone");
    // Never reached, but it makes this function a coroutine: the exception is then kept in the
    // task and surfaces when it is awaited, not when the step is called.
    co_return;
}

class ExitSequenceTest : public ::testing::Test {
protected:
    void TearDown() override {
        PlatformChannels::install(nullptr);
    }
    QStringList ran;
    toolkit::Messenger messenger;
};

TEST_F(ExitSequenceTest, StepsRunInOrderAndAHungOrFailingStepIsDroppedAtItsLimit) {
    ExitSequence exit;
    exit.addStep({QStringLiteral("assistant"), [] { return hang(); }, 400ms});
    exit.addStep({QStringLiteral("player"), [] { return fails(); }, 300ms});
    exit.addStep({QStringLiteral("links"), [this] { return takes(50ms, &ran, QStringLiteral("links")); }, 1s});
    exit.addStep({QStringLiteral("uploads"), [this] { return takes(5s, &ran, QStringLiteral("uploads")); }, 200ms});
    exit.addStep({QStringLiteral("settings"), [this] { return takes(0ms, &ran, QStringLiteral("settings")); }, 1s});

    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(test::await(exit.run()), QStringLiteral("exit"));
    const qint64 elapsed = waited.elapsed();
    // The hung step cost its limit and the slow one its limit (timers are coarse: a margin);
    // nothing waited for either beyond that.
    EXPECT_GE(elapsed, (400 + 200) * 8 / 10);
    // The lower bound is 80 % of 600 ms, so 480 ms. The upper one stays below the 5 s that uploads
    // would need if it were waited for.
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("links"), QStringLiteral("settings")}));
}

TEST_F(ExitSequenceTest, TheHostsExitRequestIsAnsweredExitOnceTheStepsEnd) {
    PlatformChannels::install(&messenger.libraryEnd());
    ExitSequence exit;
    exit.addStep({QStringLiteral("links"), [this] { return takes(100ms, &ran, QStringLiteral("links")); }, 1s});
    exit.start();
    // A second start must not run the steps twice: links is recorded once below.
    exit.start();

    toolkit::MethodChannel host(messenger.hostEnd(), QString::fromLatin1(ExitSequence::kChannel));
    EXPECT_EQ(test::await(host.call(QString::fromLatin1(ExitSequence::kRequestExit))), QStringLiteral("exit"));
    EXPECT_EQ(ran, QStringList{QStringLiteral("links")});
    EXPECT_THROW(test::await(host.call(QStringLiteral("other"))), toolkit::MissingPluginException);
}

} // namespace
