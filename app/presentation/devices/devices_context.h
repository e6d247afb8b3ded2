#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class DeviceLinks;
class DeviceUses;
class FileServerService;
class VelkToasts;

// What the devices module's QML-facing types read: the links, the uses granted, the web
// server's browsers and the toasts of a send.
struct DevicesContext {
    // How the device cards, lists and settings reach other devices.
    DeviceLinks* links = nullptr;
    // What each device may use here, as the cards and settings grant it.
    DeviceUses* deviceUses = nullptr;
    // The browsers the connection list shows beside the devices.
    FileServerService* fileServer = nullptr;
    // Where a send's outcome is told.
    VelkToasts* toasts = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const DevicesContext& current() { return slot(); }

private:
    friend class ContextScope<DevicesContext>;
    static DevicesContext& slot();
};

using DevicesContextScope = ContextScope<DevicesContext>;

} // namespace parvolan
