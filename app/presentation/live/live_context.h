#pragma once

#include "app/presentation/context/context_scope.h"

#include <QString>

#include <functional>

namespace parvolan {

class LiveThings;

// What the live module's QML-facing types read: the registry of live features.
struct LiveContext {
    LiveThings* things = nullptr;
    // The live level (0 to 1) of an audio point a tile names by its level id; empty: none.
    std::function<double(const QString& levelId)> levelOf;

    // The context of this run; every pointer is null until one was set.
    static const LiveContext& current() { return slot(); }

private:
    friend class ContextScope<LiveContext>;
    static LiveContext& slot();
};

using LiveContextScope = ContextScope<LiveContext>;

} // namespace parvolan
