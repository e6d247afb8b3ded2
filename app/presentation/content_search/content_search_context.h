#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class AskService;

// What the content search module's QML-facing types read: this computer's index.
struct ContentSearchContext {
    AskService* ask = nullptr;

    // The context of this run; null until one was set.
    static const ContentSearchContext& current() { return slot(); }

private:
    friend class ContextScope<ContentSearchContext>;
    static ContentSearchContext& slot();
};

using ContentSearchContextScope = ContextScope<ContentSearchContext>;

} // namespace parvolan
