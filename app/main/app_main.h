#pragma once

#include "toolkit/engine.h"

#include "app/core/async/task.h"
#include <QString>

#include <functional>

namespace parvolan {

class MyApp;

// The library's start-up sequence, over the services the composition root made: the loads that
// must finish before the first frame, the services started in the background, and last the
// root view.
class AppMain {
public:
    // `step` hears the name of each step as it completes, in order (tests and diagnostics).
    using StepObserver = std::function<void(const QString&)>;

    static Task<void> run(toolkit::EngineHandle engine, StepObserver step = {});

    // The root view once it has been handed to the window; null before (and after a failed start).
    static MyApp* root();
    // Tests drop the root view between runs.
    static void resetForTesting();
};

} // namespace parvolan
