// The worker half of the package reader, apart from the parsing so that the fuzz target takes
// the parser without the coroutine machinery.

#include "app/services/viewers/apk_manifest.h"

#include "app/core/async/worker.h"

namespace parvolan {

Task<ApkFacts> ApkManifest::read(QString path) {
    auto work = [path] { return readNow(path); };
    co_return co_await inWorker(std::move(work));
}

} // namespace parvolan
