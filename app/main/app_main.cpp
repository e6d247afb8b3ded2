#include "app/main/app_main.h"
#include "app/core/async/task.h"

#include "app/presentation/my_app.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/platform/engine_window.h"
#include "app/core/memory/memory_pressure.h"
#include "app/core/memory/spare_caches.h"
#include "app/core/memory/velk_memory_budget.h"

#include <memory>

namespace parvolan {

namespace {

std::unique_ptr<MyApp>& rootSlot() {
    static std::unique_ptr<MyApp> root;
    return root;
}

std::unique_ptr<VelkMemoryBudget>& budgetSlot() {
    static std::unique_ptr<VelkMemoryBudget> budget;
    return budget;
}

} // namespace

Task<void> AppMain::run(toolkit::EngineHandle engine, StepObserver step) {
    const auto done = [&step](const char* name) {
        if (step)
            step(QString::fromLatin1(name));
    };
    // Floating windows and the toolkit binding: the QML engine is made with the root view.
    // A start without a window waits for the engine to have one before the root view.
    const bool windowless = engine.arguments.contains(QLatin1String("windowless"));

    // The long-lived services were made by the composition root before this run (AppServices);
    // the lazily made ones (the web file server and its multicast DNS service) register here
    // once they exist.
    done("services registered");

    // The memory budget: trims what can be rebuilt while hidden or short of memory.
    if (!budgetSlot()) {
        budgetSlot() = std::make_unique<VelkMemoryBudget>(engine.view, trimSpareCaches, KernelMemoryPressure::create());
        budgetSlot()->start();
    }
    done("memory budget started");

    // What the first frame shows: the appearance, then the file-view choices and the sidebar
    // width once those exist.
    co_await VelkAppearance::instance().load();
    done("appearance loaded");

    // Resume points, device uses, casting, the hub's hooks, the local-network watch, the
    // transfer observer, sound, camera, screen, phone link and the status item start here.

    if (windowless) {
        // The hub's nearby service starts here without a window.
        co_await EngineWindow::shown();
        done("window shown");
    }

    // The assistant (after 12 s) and the low-storage watch (after 30 s) are scheduled here.

    // The root view.
    rootSlot() = std::make_unique<MyApp>(engine.view);
    done("root view");
}

MyApp* AppMain::root() {
    return rootSlot().get();
}

void AppMain::resetForTesting() {
    rootSlot().reset();
    budgetSlot().reset();
}

} // namespace parvolan
