#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class DeviceLinks;
class PeerStreams;
class RemoteDevices;
class RemoteTracks;
class SettingsStore;
class VelkFileDrag;
struct RemoteSpaces;

// What the remote module's QML-facing types read: the files, space, songs and streams of
// connected devices, the links they follow, the settings and the window's drags.
struct RemoteContext {
    // Followed so a page moves to the new link of a device that connected again.
    DeviceLinks* links = nullptr;
    // The files of connected devices, as the window opens them.
    RemoteDevices* remoteDevices = nullptr;
    // The disk space of connected devices.
    const RemoteSpaces* remoteSpaces = nullptr;
    // Songs of connected devices played in the music player as streams; null when none can be.
    RemoteTracks* remoteTracks = nullptr;
    // Files of connected devices opened here, streamed through loopback; null when none can be.
    PeerStreams* streams = nullptr;
    // Where the download folder chosen last is remembered.
    SettingsStore* settings = nullptr;
    // The window's file drags: a downloaded item dragged out of the page.
    VelkFileDrag* fileDrag = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const RemoteContext& current() { return slot(); }

private:
    friend class ContextScope<RemoteContext>;
    static RemoteContext& slot();
};

using RemoteContextScope = ContextScope<RemoteContext>;

} // namespace parvolan
