// The worker half of CodeFormat, apart from the formatters so that their fuzz target, built
// with another compiler, takes them without the coroutine machinery.

#include "app/services/viewers/code_format.h"

#include "app/core/async/worker.h"

namespace parvolan {

Task<std::optional<QString>> CodeFormat::formatInWorker(QString text, QString language, bool partial) {
    // Formatting is computation, not disk work: it runs beside other computations, never in
    // the disk pool where a hung mount could hold it up.
    auto work = [text = std::move(text), language = std::move(language), partial] {
        return format(text, language, partial);
    };
    co_return co_await inWorker(std::move(work), QThreadPool::globalInstance());
}

} // namespace parvolan
