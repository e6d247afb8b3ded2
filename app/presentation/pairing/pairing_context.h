#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class DeviceLinks;
class DeviceUses;
class FileServerService;
class SettingsStore;
class VelkConnectDispatcher;
class VelkToasts;

// What the pairing module's QML-facing types read: the links and uses of devices, the web
// server the approvals answer, the dispatcher of invitations, the settings and the toasts.
struct PairingContext {
    // Where pairing, the owner's approvals and this device's code reach other devices.
    DeviceLinks* links = nullptr;
    // What a newly paired device may use here.
    DeviceUses* deviceUses = nullptr;
    // The web server whose browser requests the approval desk answers.
    FileServerService* fileServer = nullptr;
    // Where invitation links and codes are carried out.
    VelkConnectDispatcher* connectDispatcher = nullptr;
    // Where the web address the code entry offers is kept.
    SettingsStore* settings = nullptr;
    // Where an approval's outcome is told.
    VelkToasts* toasts = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const PairingContext& current() { return slot(); }

private:
    friend class ContextScope<PairingContext>;
    static PairingContext& slot();
};

using PairingContextScope = ContextScope<PairingContext>;

} // namespace parvolan
