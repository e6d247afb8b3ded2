#pragma once

#include "app/core/async/task.h"

namespace parvolan {

// The single gate that file-serving and file-moving code asks before touching user files.
// A desktop account may always use its own home folder, so the answer is always yes; callers
// still ask, so a platform that needs a grant has one place to add it.
class PermissionService {
public:
    // Awaits nothing and touches no disk: asynchronous only for the platform that will ask.
    static Task<bool> checkStoragePermissions() { co_return true; }
};

} // namespace parvolan
