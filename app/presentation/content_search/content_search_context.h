#pragma once

#include "app/core/async/task.h"
#include "app/presentation/context/context_scope.h"
#include "app/services/content_search/content_results.h"

#include <QString>

#include <functional>

namespace parvolan {

class AskService;

// What the content search module's QML-facing types read: this computer's index.
struct ContentSearchContext {
    AskService* ask = nullptr;
    // A connected device's search (by its fingerprint), its paths that device's wire paths;
    // unset: other devices' pages show nothing found inside.
    std::function<Task<ContentResults>(QString fingerprint, QString query)> remoteSearch;

    // The context of this run; null until one was set.
    static const ContentSearchContext& current() { return slot(); }

private:
    friend class ContextScope<ContentSearchContext>;
    static ContentSearchContext& slot();
};

using ContentSearchContextScope = ContextScope<ContentSearchContext>;

} // namespace parvolan
