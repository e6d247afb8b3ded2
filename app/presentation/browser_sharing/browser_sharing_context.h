#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class FileServerService;
class NotificationTaps;
class SpacePageRequests;

// What the browser sharing module's QML-facing types read: the web file server, where taps on this
// program's notifications arrive (its screen answers those left over) and where asks for this
// computer's space page arrive.
struct BrowserSharingContext {
    FileServerService* fileServer = nullptr;
    NotificationTaps* notificationTaps = nullptr;
    SpacePageRequests* spaceRequests = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const BrowserSharingContext& current() { return slot(); }

private:
    friend class ContextScope<BrowserSharingContext>;
    static BrowserSharingContext& slot();
};

using BrowserSharingContextScope = ContextScope<BrowserSharingContext>;

} // namespace parvolan
