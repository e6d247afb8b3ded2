// The worker half of the archive listing, apart from the parsing so that the fuzz target, built
// with another compiler, takes the parser without the coroutine machinery.

#include "app/services/viewers/archive_listing.h"

#include "app/core/async/worker.h"

namespace parvolan {

Task<QList<ArchiveEntry>> ArchiveListing::list(QString path) {
    auto work = [path] { return listNow(path); };
    co_return co_await inWorker(std::move(work));
}

} // namespace parvolan
