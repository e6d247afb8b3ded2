#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class DeviceLinks;
class DeviceUses;
class FavoritesService;
class SpacePageRequests;
class VelkSidebarWidth;
class VelkWorkspace;

// What the desktop shell's QML-facing types read: how the window reaches other devices and which
// uses each has, the starred folders, the file pages' workspace, the sidebar's width, and where
// asks for this computer's space page arrive from outside the window.
struct DesktopContext {
    DeviceLinks* links = nullptr;
    DeviceUses* deviceUses = nullptr;
    FavoritesService* favorites = nullptr;
    VelkWorkspace* workspace = nullptr;
    VelkSidebarWidth* sidebarWidth = nullptr;
    SpacePageRequests* spaceRequests = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const DesktopContext& current() { return slot(); }

private:
    friend class ContextScope<DesktopContext>;
    static DesktopContext& slot();
};

using DesktopContextScope = ContextScope<DesktopContext>;

} // namespace parvolan
