#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

struct RemoteSpaces;
class SpaceService;

// What the space module's QML-facing types read: this computer's disk space (its findings, storage
// figures and cleanings) and the disk space of connected devices.
struct SpaceContext {
    SpaceService* space = nullptr;
    const RemoteSpaces* remoteSpaces = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const SpaceContext& current() { return slot(); }

private:
    friend class ContextScope<SpaceContext>;
    static SpaceContext& slot();
};

using SpaceContextScope = ContextScope<SpaceContext>;

} // namespace parvolan
