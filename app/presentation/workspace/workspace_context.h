#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class FavoritesService;
class VelkFileDrag;
class VelkWorkspace;

// What the workspace module's QML-facing types read: the file pages' workspace, the starred files
// and folders, and the window's file drags (drags out of it and drops into it).
struct WorkspaceContext {
    VelkWorkspace* workspace = nullptr;
    FavoritesService* favorites = nullptr;
    VelkFileDrag* fileDrag = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const WorkspaceContext& current() { return slot(); }

private:
    friend class ContextScope<WorkspaceContext>;
    static WorkspaceContext& slot();
};

using WorkspaceContextScope = ContextScope<WorkspaceContext>;

} // namespace parvolan
