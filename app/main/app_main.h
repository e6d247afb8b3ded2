#pragma once

#include "toolkit/engine.h"

#include "app/core/async/task.h"
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class AppServices;
class MyApp;
class VelkMemoryBudget;

// The library's start-up sequence, over the services the composition root made: the loads that
// must finish before the first frame, the services started in the background, and last the
// root view, which it keeps. It lives as long as the services it was given; a run in progress
// ends before it goes.
class AppMain {
public:
    // `step` hears the name of each step as it completes, in order (tests and diagnostics).
    using StepObserver = std::function<void(const QString&)>;

    explicit AppMain(AppServices& services);
    ~AppMain();
    AppMain(const AppMain&) = delete;
    AppMain& operator=(const AppMain&) = delete;

    Task<void> run(toolkit::EngineHandle engine, StepObserver step = {});

    // The root view once it has been handed to the window; null before (and after a failed start).
    MyApp* root() const { return m_root.get(); }

private:
    void wireHub();
    void wireExitSequence();

    AppServices& m_services;
    // Trims what can be rebuilt while hidden or short of memory.
    std::unique_ptr<VelkMemoryBudget> m_budget;
    std::unique_ptr<MyApp> m_root;
    bool m_exitWired = false;
    bool m_awakeWired = false;
    bool m_spaceWatchScheduled = false;
};

} // namespace parvolan
