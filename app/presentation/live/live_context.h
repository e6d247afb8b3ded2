#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class LiveThings;

// What the live module's QML-facing types read: the registry of live features.
struct LiveContext {
    LiveThings* things = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const LiveContext& current() { return slot(); }

private:
    friend class ContextScope<LiveContext>;
    static LiveContext& slot();
};

using LiveContextScope = ContextScope<LiveContext>;

} // namespace parvolan
