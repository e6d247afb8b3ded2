#pragma once

#include "app/core/log/logging_service.h"

#include <QCoroTask>

namespace parvolan {

// Starts work that nobody waits for. A failure is logged under `tag`, never silently lost.
inline void startDetached(QCoro::Task<void> task, QString tag) {
    [](QCoro::Task<void> work, QString owner) -> QCoro::Task<void> {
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
