/*
 * Runs a slow handler's work on a pool thread and attaches a continuation that runs in the
 * application object's thread, where the outcome becomes the matching channel reply.
 */
#include "host/velk_answer.h"

#include <QCoreApplication>
#include <QtConcurrent>

namespace parvolan {

void velkAnswer(toolkit::MethodResult result, std::function<toolkit::MethodOutcome()> work) {
    velkAnswer(*QThreadPool::globalInstance(), std::move(result), std::move(work));
}

void velkAnswer(QThreadPool& pool, toolkit::MethodResult result, std::function<toolkit::MethodOutcome()> work) {
    QtConcurrent::run(&pool, [work = std::move(work)]() -> toolkit::MethodOutcome {
        try {
            return work();
        } catch (const std::exception& e) {
            return toolkit::PlatformError{QStringLiteral("WORK_FAILED"), QString::fromUtf8(e.what()), {}};
        }
    }).then(QCoreApplication::instance(), [result](const toolkit::MethodOutcome& outcome) {
        // get_if gives null unless the outcome holds exactly that type, so notImplemented is
        // reached only when it holds neither a value nor an error.
        if (const auto* value = std::get_if<QVariant>(&outcome))
            result.success(*value);
        else if (const auto* error = std::get_if<toolkit::PlatformError>(&outcome))
            result.error(error->code, error->message, error->details);
        else
            result.notImplemented();
    });
}

} // namespace parvolan
