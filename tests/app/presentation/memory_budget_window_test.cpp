/*
 * Drives a real QQuickWindow through hiding, showing and minimising, and checks how
 * VelkMemoryBudget answers. One test puts recording caches in place of the budget's own and logs
 * them and the trim callback into a single list, so the order of calls counts too. The other keeps
 * the default caches and watches the window's persistence flags. Events are drained after each
 * window change, before the results are read.
 */
#include "app/core/memory/velk_memory_budget.h"
#include "tests/support/test_env.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::drainEvents;

namespace {

class CountingCaches : public GraphicsCaches {
public:
    explicit CountingCaches(QStringList* calls)
        : m_calls(calls) {}
    // Records nothing, so changes to the image limits never show up in the expected lists.
    void setImageLimits(int, qint64) override {}
    void clearImages() override { *m_calls << QStringLiteral("clear images"); }
    void setGpuLimit(qint64 bytes) override { *m_calls << QStringLiteral("gpu %1").arg(bytes); }

private:
    // Borrowed: the list has to outlive the budget that owns this object, hence its earlier
    // declaration in the test.
    QStringList* m_calls;
};

TEST(VelkMemoryBudgetWindowTest, FollowsTheWindowOncePerHideAndShow) {
    QQuickWindow window;
    window.resize(200, 100);
    window.show();
    drainEvents();

    QStringList calls;
    VelkMemoryBudget budget(&window, [&] { calls << QStringLiteral("spare caches"); }, nullptr,
                            std::make_unique<CountingCaches>(&calls));
    budget.start();
    // Drops whatever start() logged, so the first step is compared with its own calls alone.
    calls.clear();

    const QStringList lowered = {QStringLiteral("clear images"), QStringLiteral("spare caches"),
                                 QStringLiteral("gpu 0")};
    // 96 * 1024 * 1024 bytes.
    const QStringList restored = {QStringLiteral("gpu 100663296")};
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList calls;
    };
    // The order matters, as each step starts from the state the last one left: hiding a minimised
    // window expects no calls because minimising has already lowered the caches.
    const std::vector<Step> steps = {
        {"hide", [&] { window.hide(); }, lowered},
        {"hide again", [&] { window.hide(); }, {}},
        {"show", [&] { window.show(); }, restored},
        {"show again", [&] { window.show(); }, {}},
        {"minimise", [&] { window.showMinimized(); }, lowered},
        {"hide while minimised", [&] { window.hide(); }, {}},
        {"show normal", [&] { window.showNormal(); }, restored},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        drainEvents(); // the platform may report focus changes after the window has changed
        // The exchange empties the log for the next step; an empty expected list means the step
        // must cause no call.
        EXPECT_EQ(std::exchange(calls, {}), step.calls);
    }
}

TEST(VelkMemoryBudgetWindowTest, LetsTheWindowDropItsGraphicsWhileHidden) {
    QQuickWindow window;
    window.resize(200, 100);
    // An interface item made by its own engine, as the root view makes it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem {}", QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item);
    // This sets only the visual parent; the unique_ptr still owns the item and destroys it before
    // the engine and the window.
    qobject_cast<QQuickItem*>(item.get())->setParentItem(window.contentItem());
    window.show();
    drainEvents();

    int trims = 0;
    VelkMemoryBudget budget(&window, [&] { ++trims; }, nullptr);
    budget.start();
    EXPECT_TRUE(window.isPersistentGraphics());
    EXPECT_TRUE(window.isPersistentSceneGraph());

    window.hide();
    drainEvents();
    EXPECT_EQ(trims, 1);
    EXPECT_TRUE(budget.gpuLowered());
    EXPECT_FALSE(window.isPersistentGraphics());
    EXPECT_FALSE(window.isPersistentSceneGraph());

    window.show();
    drainEvents();
    EXPECT_FALSE(budget.gpuLowered());
    EXPECT_TRUE(window.isPersistentGraphics());
    EXPECT_TRUE(window.isPersistentSceneGraph());

    // Pressure while the window shows trims a second time but leaves its graphics persistent,
    // unlike hiding.
    budget.didHaveMemoryPressure();
    EXPECT_EQ(trims, 2);
    EXPECT_TRUE(window.isPersistentGraphics());
}

} // namespace
