/*
 * Checks how a memory budget answers its start, changes of lifecycle state and a pressure signal,
 * and how the kernel's pressure text is turned into that signal. The budget tests swap the
 * graphics caches and the trim callback for recorders that append to one shared list, so a
 * comparison covers both which calls were made and in what order. The list is emptied between
 * steps to keep each comparison to one step. The kernel tests hand text straight to the parser, or
 * write it to a temporary file that a poller is told to check.
 */
#include "app/core/memory/memory_pressure.h"
#include "app/core/memory/velk_memory_budget.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Writes down every call the budget makes on the graphics caches and on its trim callback.
class RecordingCaches : public GraphicsCaches {
public:
    explicit RecordingCaches(QStringList* calls)
        : m_calls(calls) {}
    void setImageLimits(int images, qint64 bytes) override {
        *m_calls << QStringLiteral("images %1 %2").arg(images).arg(bytes);
    }
    void clearImages() override { *m_calls << QStringLiteral("clear images"); }
    void setGpuLimit(qint64 bytes) override { *m_calls << QStringLiteral("gpu %1").arg(bytes); }

private:
    // Not owned. The list has to outlive this object, which the budget destroys.
    QStringList* m_calls;
};

// Member order matters: the budget's callback and caches point at calls, so calls is built before
// budget and destroyed after it. The lambda holds this, so a copied or moved Budget would record
// into the wrong object.
struct Budget {
    QStringList calls;
    // Kept only to emit the signal from a test. Ownership passes to the budget through the
    // unique_ptr below, so nothing here deletes it.
    MemoryPressureSource* pressure = new MemoryPressureSource;
    VelkMemoryBudget budget{nullptr, [this] { calls << QStringLiteral("spare caches"); },
                            std::unique_ptr<MemoryPressureSource>(pressure),
                            std::make_unique<RecordingCaches>(&calls)};

    // Hands over what was recorded and leaves the list empty, so the next comparison sees only
    // later calls.
    QStringList take() { return std::exchange(calls, {}); }
};

const QString kGpuOff = QStringLiteral("gpu 0");
// 96 * 1024 * 1024 bytes, expected at start and again on the return from a hidden or paused state.
const QString kGpuOn = QStringLiteral("gpu 100663296");
const QString kClear = QStringLiteral("clear images");
const QString kSpare = QStringLiteral("spare caches");

TEST(VelkMemoryBudgetTest, StartSetsTheLimitsOnce) {
    Budget b;
    b.budget.start();
    EXPECT_TRUE(b.budget.started());
    EXPECT_FALSE(b.budget.gpuLowered());
    // 50331648 bytes is 48 MiB. The image limits must be set before the GPU limit, because the
    // list is compared in order.
    EXPECT_EQ(b.take(), QStringList({QStringLiteral("images 256 50331648"), kGpuOn}));
    b.budget.start();
    EXPECT_TRUE(b.take().isEmpty());
}

TEST(VelkMemoryBudgetTest, HidingLowersOnceAndShowingRestoresOnce) {
    struct Step {
        AppLifecycleState state;
        QStringList calls;
        bool lowered;
    };
    using S = AppLifecycleState;
    // Each row starts from the state the one before it left, so rows cannot be reordered. Every
    // hidden or paused row trims, but the GPU limit is sent only when it flips: row 3 (inactive)
    // restores it, so row 4 (resumed) finds nothing to do.
    const std::vector<Step> steps = {
        {S::hidden, {kClear, kSpare, kGpuOff}, true},
        {S::hidden, {kClear, kSpare}, true},  // trims again, the limit stays where it is
        {S::paused, {kClear, kSpare}, true},
        {S::inactive, {kGpuOn}, false},
        {S::resumed, {}, false},
        {S::paused, {kClear, kSpare, kGpuOff}, true},
        {S::resumed, {kGpuOn}, false},
        {S::resumed, {}, false},
    };
    Budget b;
    b.budget.start();
    b.take();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        b.budget.didChangeAppLifecycleState(steps[i].state);
        EXPECT_EQ(b.take(), steps[i].calls);
        EXPECT_EQ(b.budget.gpuLowered(), steps[i].lowered);
    }
}

TEST(VelkMemoryBudgetTest, PressureTrimsImagesThenTheSpareCaches) {
    Budget b;
    emit b.pressure->pressure();
    EXPECT_TRUE(b.take().isEmpty()); // not listening before start

    b.budget.start();
    b.take();
    emit b.pressure->pressure();
    EXPECT_EQ(b.take(), QStringList({kClear, kSpare}));
    // Pressure empties the caches but leaves the GPU limit alone, unlike the first hide, which
    // also records "gpu 0".
    EXPECT_FALSE(b.budget.gpuLowered());
}

TEST(VelkMemoryBudgetTest, CombinesWindowAndApplicationStates) {
    using S = AppLifecycleState;
    struct Case {
        // With no window given, the application state decides alone, as the last three cases show.
        std::optional<QWindow::Visibility> window;
        Qt::ApplicationState application;
        S expected;
    };
    // Suspended gives paused even with a hidden window. After that, a hidden or minimized window,
    // or a hidden application, gives hidden. Active or inactive counts only when neither applies.
    const std::vector<Case> cases = {
        {QWindow::Windowed, Qt::ApplicationActive, S::resumed},
        {QWindow::FullScreen, Qt::ApplicationActive, S::resumed},
        {QWindow::Maximized, Qt::ApplicationInactive, S::inactive},
        // Hiding the window takes the focus too: the hide must win over "inactive".
        {QWindow::Hidden, Qt::ApplicationInactive, S::hidden},
        {QWindow::Minimized, Qt::ApplicationActive, S::hidden},
        {QWindow::Windowed, Qt::ApplicationHidden, S::hidden},
        {QWindow::Windowed, Qt::ApplicationSuspended, S::paused},
        {QWindow::Hidden, Qt::ApplicationSuspended, S::paused},
        {std::nullopt, Qt::ApplicationActive, S::resumed},
        {std::nullopt, Qt::ApplicationInactive, S::inactive},
        {std::nullopt, Qt::ApplicationHidden, S::hidden},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VelkMemoryBudget::lifecycleOf(cases[i].window, cases[i].application), cases[i].expected);
    }
}

TEST(KernelMemoryPressureTest, ReadsTheSomeAverage) {
    EXPECT_EQ(KernelMemoryPressure::someAvg10("some avg10=12.50 avg60=3.00 avg300=0.10 total=1234\n"
                                              "full avg10=1.00 avg60=0.00 avg300=0.00 total=12\n"),
              12.5);
    // The line is found by its leading word and not by its position: "full" comes first here with
    // 9.00, and the answer is still 0.0.
    EXPECT_EQ(KernelMemoryPressure::someAvg10("full avg10=9.00 avg60=0.00 avg300=0.00 total=12\n"
                                              "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"),
              0.0);
    // Zero is a reading, nullopt is the lack of one: no "some" line, a value that is not a number,
    // or no text.
    EXPECT_EQ(KernelMemoryPressure::someAvg10("full avg10=9.00 avg60=0.00\n"), std::nullopt);
    EXPECT_EQ(KernelMemoryPressure::someAvg10("some avg10=lots\n"), std::nullopt);
    EXPECT_EQ(KernelMemoryPressure::someAvg10(""), std::nullopt);
}

TEST(KernelMemoryPressureTest, PollerSignalsWhenTheAverageRisesPastTheThreshold) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memory"));
    const auto write = [&](double avg10) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("some avg10=%1 avg60=0.00 avg300=0.00 total=1\n"
                                  "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n")
                       .arg(avg10, 0, 'f', 2)
                       .toLatin1());
    };
    MemoryPressurePoller poller(path);
    int fired = 0;
    QObject::connect(&poller, &MemoryPressureSource::pressure, [&] { ++fired; });

    // The signal marks the rise and not the level: 7.49 is still below, 7.5 fires, 30.0 stays
    // above and is silent, 2.0 drops back and so lets 9.0 fire a second time.
    const std::vector<std::pair<double, int>> readings = {
        {0.0, 0}, {7.49, 0}, {7.5, 1}, {30.0, 1}, {2.0, 1}, {9.0, 2},
    };
    for (const auto& [avg10, expected] : readings) {
        SCOPED_TRACE(avg10);
        write(avg10);
        poller.check();
        EXPECT_EQ(fired, expected);
    }
    QFile::remove(path);
    poller.check(); // a vanished file is no pressure
    EXPECT_EQ(fired, 2);
}

TEST(KernelMemoryPressureTest, NoPressureInformationMeansNoSource) {
    EXPECT_EQ(KernelMemoryPressure::create(parvolan::test::sandboxRoot() + QStringLiteral("/no/pressure")),
              nullptr);
}

} // namespace
