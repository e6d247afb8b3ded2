#pragma once

// The services of this run as the interface's QML-facing types reach them. QML makes those
// types without constructor arguments, so they cannot be handed their services the way every
// other class is; the composition root sets this once at start, each test sets the services it
// built, and nothing else sets it. Code outside the interface never reads it: services get
// what they use through their constructors.

namespace parvolan {

class DeviceLinks;
class DeviceUses;
class FileServerService;
class KnownDevices;
class RemoteDevices;
class RemoteTracks;
class SettingsStore;
struct RemoteSpaces;
class TransferCenter;
class VelkConnectDispatcher;
class VelkFileDrag;
class VelkSidebarWidth;
class VelkToasts;
class PeerStreams;
class VelkWorkspace;

struct AppContext {
    SettingsStore* settings = nullptr;
    KnownDevices* knownDevices = nullptr;
    TransferCenter* transfers = nullptr;
    DeviceUses* deviceUses = nullptr;
    // How the interface reaches other devices.
    DeviceLinks* links = nullptr;
    VelkConnectDispatcher* connectDispatcher = nullptr;
    FileServerService* fileServer = nullptr;
    VelkToasts* toasts = nullptr;
    VelkSidebarWidth* sidebarWidth = nullptr;
    VelkWorkspace* workspace = nullptr;
    // Files of connected devices opened here, streamed through loopback; null when none can be.
    PeerStreams* streams = nullptr;
    // Songs of connected devices played in the music player as streams; null when none can be.
    RemoteTracks* remoteTracks = nullptr;
    // The window's file drags: drags out of it and drops into it.
    VelkFileDrag* fileDrag = nullptr;
    // The files of connected devices, as the window opens them.
    RemoteDevices* remoteDevices = nullptr;
    // The disk space of connected devices.
    const RemoteSpaces* remoteSpaces = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const AppContext& current();
};

// Makes `context` the current one while it lives and puts back the one before when it goes,
// so a test's services never outlive the test in what the next test reads.
class AppContextScope {
public:
    explicit AppContextScope(AppContext context);
    ~AppContextScope();
    AppContextScope(const AppContextScope&) = delete;
    AppContextScope& operator=(const AppContextScope&) = delete;

private:
    AppContext m_previous;
};

} // namespace parvolan
