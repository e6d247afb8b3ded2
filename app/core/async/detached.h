#pragma once

#include "app/core/log/logging_service.h"

#include "app/core/async/task.h"

namespace parvolan {

// Starts work that nobody waits for. A failure is logged under `tag`, never silently lost.
inline void startDetached(Task<void> task, QString tag) {
    // The one place a task is let go: this wrapper awaits it and logs how it ended.
    [](Task<void> work, QString owner) -> QCoro::Task<void> {
        try {
            co_await std::move(work);
        } catch (const std::exception& e) {
            LoggingService::error(QStringLiteral("Background work failed"), owner, e);
        } catch (...) {
            LoggingService::error(QStringLiteral("Background work failed"), owner,
                                  QStringLiteral("unknown error"));
        }
    }(std::move(task), std::move(tag));
}

} // namespace parvolan
