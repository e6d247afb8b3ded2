#pragma once

#include "app/core/async/task.h"

namespace parvolan {

// Lets a start without a window wait until the engine has one. The host answers "hasWindow"
// on "parvolan/engine" and later calls "windowShown"; a host that has no handler there ends
// the wait at once.
class EngineWindow {
public:
    static Task<void> shown();
};

} // namespace parvolan
