#pragma once

#include "app/main/content_search_wiring.h"
#include "app/main/space_parts.h"
#include "app/presentation/context/context_scope.h"
#include "app/main/cast_wiring.h"
#include "app/main/peer_features.h"
#include "app/main/window_wiring.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/hub/hub_options.h"

#include <QString>

#include <memory>

namespace parvolan {

class DeviceHub;
class PairingFlows;
class MusicServices;
class VelkCastContextScope;
class DeviceAlerts;
class DeviceLinks;
class DeviceSends;
class ExitSequence;
class SystemAppearance;
class SystemMotion;
class VelkAppearance;
class VelkBottomChrome;
class VelkFileDrag;
class VelkSidebarWidth;
class VelkWorkspace;
class FileViewPreferences;
class VelkToasts;
class VideoResume;
class VelkVideoPip;
class VelkMenuBarChannel;
class TransferObserver;
class LocalNetworkAccess;
class VelkConnectDispatcher;
class DeviceUses;
class KnownDevices;
class SettingsStore;
class TransferCenter;
class FileServerService;
class CodeDocumentStore;
class EditorDrafts;
class FilePreviewService;
class FavoritesService;
class FileChangeHistory;
class FolderPeeker;
class FilesHandOff;
class PeerClipSlot;
class RemoteDevices;
class LocalFileEvents;
class PeerSends;
class Thumbnails;
class WebUploads;
class DirectLink;
class NotificationTaps;
class SpacePageRequests;
class NotificationTapsChannel;
class PeerStreamProxy;
class PeerStreams;
class WebDesktopCommandsFeature;
class SecurePeerClient;
class SpaceService;
class SpaceWatch;
class PhoneLinkParts;
class CameraActions;
class CameraEngineParts;
class VelkWindows;
class CameraViews;
class CameraPageRequests;
class ScreenEngineParts;
class ScreenPageRequests;
class SoundEngineParts;
class StandingUsesJoint;
class LiveThings;
class StorageFigures;

// The long-lived services of one run. They are made once, in the order of the members below,
// each handed the services it uses through its constructor, and they go in the reverse order.
// While they live, the interface's QML-facing types read them from the module contexts they set.
class AppServices {
public:
    struct Options {
        // The settings file; empty: `SettingsStore::defaultPath()`.
        QString settingsPath;
        // Ports, clocks and periods of the connected-devices hub; tests pick free ports.
        HubOptions hub;
        // The waits of the peer features.
        PeerFeatureOptions features;
        // Where the web file server listens and how it learns its addresses; its store is the settings'.
        FileServerOptions webServer;
        // Where the media server receivers fetch from listens and which addresses it offers.
        CastMediaServerOptions castMedia = {};
        // Whether the look follows the desktop's preferences on the session bus; tests that
        // check colours keep to light.
        bool followDesktop = true;
    };

    AppServices();
    explicit AppServices(Options options);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    SettingsStore& settings() const { return *m_settings; }
    // Where videos and long tracks stopped; read from the settings as the program starts.
    VideoResume& resume() const { return *m_resume; }
    // The files and folders the user starred.
    FavoritesService& favorites() const { return *m_favorites; }
    // The change counter of local files, and the peeks of local folders that follow it.
    LocalFileEvents& fileEvents() const { return *m_fileEvents; }
    FolderPeeker& folderPeek() const { return *m_folderPeek; }
    // The changes to local files that the window's Undo reverses, whoever made them.
    FileChangeHistory& fileChanges() const { return *m_fileChanges; }
    KnownDevices& knownDevices() const { return *m_knownDevices; }
    TransferCenter& transfers() const { return *m_transfers; }
    DeviceUses& deviceUses() const { return *m_deviceUses; }
    LocalNetworkAccess& localNetwork() const { return *m_localNetwork; }
    // The files this program is sending now, as the transfer list shows them.
    PeerSends& sends() const { return *m_sends; }
    DeviceHub& hub() const { return *m_hub; }
    // The registry live features (sound, screen, camera) join, read by the device trays and
    // stopped whole by "Stop all". Sound joins before the picture features, so it stops first.
    LiveThings& liveThings() const { return *m_liveThings; }
    PairingFlows& pairing() const { return *m_pairing; }
    PeerFeatures& peerFeatures() const { return *m_peerFeatures; }
    // The notices other devices mirror here, and their alerts on the desktop.
    PhoneLinkParts& phoneLink() const { return *m_phoneLink; }
    SoundEngineParts& sound() const { return *m_sound; }
    // This computer's screen lent to the devices the owner allows, and other devices' screens here.
    ScreenEngineParts& screen() const { return *m_screen; }
    // Other devices' cameras watched here (this computer lends none of its own).
    CameraEngineParts& camera() const { return *m_camera; }
    // Casting to receivers on the network and to own devices.
    CastService& cast() const { return *m_cast->service; }
    CastMediaServer& castMedia() const { return *m_cast->mediaServer; }
    // Files of connected devices opened here: the viewers, the music and casting play them by these.
    PeerStreams& streams() const { return *m_streams; }
    // The browser desktops polling the web file server for files to open.
    WebDesktopCommandsFeature& webDesktops() const { return *m_webDesktops; }
    DeviceLinks& links() const { return *m_links; }
    TransferObserver& transferObserver() const { return *m_transferObserver; }
    VelkConnectDispatcher& connectDispatcher() const { return *m_connectDispatcher; }
    // Made here, started only when the owner turns browser sharing on.
    FileServerService& fileServer() const { return *m_fileServer; }
    // The web file server's uploads from browsers; quitting drops the unfinished ones.
    WebUploads& webUploads() const { return *m_webUploads; }
    // What runs when the host asks whether the program may exit.
    ExitSequence& exitSequence() const { return *m_exitSequence; }
    // The status item's end in the library.
    VelkMenuBarChannel& menuBar() const { return *m_menuBar; }
    // The interface's own: the toast slot, the look and the window's shared measures.
    VelkToasts& toasts() const { return *m_toasts; }
    VelkAppearance& appearance() const { return *m_appearance; }
    VelkSidebarWidth& sidebarWidth() const { return *m_sidebarWidth; }
    FileViewPreferences& fileViews() const { return *m_fileViews; }
    VelkWorkspace& workspace() const { return *m_workspace; }
    VelkVideoPip& videoPip() const { return *m_videoPip; }
    // The music player, its playback service and what it shows of audio files.
    MusicServices& music() const { return *m_music; }
    RemoteDevices& remoteDevices() const { return *m_remoteDevices; }
    // This computer's disk space: made on first use, also by a paired device's request.
    SpaceService& space();
    // The disk space of a connected device, kept as long as its client lives.
    std::shared_ptr<SpaceService> remoteSpace(const std::shared_ptr<SecurePeerClient>& client, const QString& name);
    // Warns once a day when the disk is almost full; the space page installs its opener.
    SpaceWatch& spaceWatch() const { return m_space->watch(); }
    // Starts the watch 30 seconds from now (the start-up sequence calls it once).
    void scheduleSpaceWatch();
    // Where asks for this computer's space page arrive from outside the window.
    SpacePageRequests& spaceRequests() const { return m_space->requests(); }
    // This computer's storage figures, as every screen and server reads them.
    StorageFigures& storageFigures() const { return *m_storageFigures; }
    // Search inside files: the index of local files and its searches.
    AskService& contentSearch() const { return m_contentSearch->service(); }
    LanguageModel& languageModel() const { return m_contentSearch->model(); }
    // Starts the index 12 seconds from now (the start-up sequence calls it once).
    void scheduleContentSearch() { m_contentSearch->scheduleStart(); }

private:
    void wireRemoteDevices();

    // Every other service keeps its state here, so it comes first and goes last.
    std::unique_ptr<SettingsStore> m_settings;
    // Taps on notifications: before every feature that registers for them, gone after them.
    std::unique_ptr<NotificationTaps> m_notificationTaps;
    // The host's notifications hand their taps in here.
    std::unique_ptr<NotificationTapsChannel> m_notificationTapsChannel;
    std::unique_ptr<VideoResume> m_resume;
    std::unique_ptr<FavoritesService> m_favorites;
    std::unique_ptr<LocalFileEvents> m_fileEvents;
    std::unique_ptr<FolderPeeker> m_folderPeek;
    std::unique_ptr<FileChangeHistory> m_fileChanges;
    // The hub's hooks and the interface show toasts here.
    std::unique_ptr<VelkToasts> m_toasts;
    // What is live with each device: the live features join it as they are made, after it.
    std::unique_ptr<LiveThings> m_liveThings;
    // Asks the window to open a device's screen page (its tile, a sidebar row).
    std::unique_ptr<ScreenPageRequests> m_screenPages;
    // Asks the window to open a device's camera viewer.
    std::unique_ptr<CameraPageRequests> m_cameraPages;
    // This computer's storage figures, read in one place for every screen that shows them and
    // for the servers that tell them: before all of those.
    std::unique_ptr<StorageFigures> m_storageFigures;
    // Disk space: before the hub, whose servers answer other devices' space requests from it.
    std::unique_ptr<SpaceParts> m_space;
    // Search inside files: before the hub, whose servers answer other devices' searches from it.
    std::unique_ptr<ContentSearchParts> m_contentSearch;
    std::unique_ptr<KnownDevices> m_knownDevices;
    std::unique_ptr<TransferCenter> m_transfers;
    std::unique_ptr<DeviceUses> m_deviceUses;
    std::unique_ptr<LocalNetworkAccess> m_localNetwork;
    std::unique_ptr<PeerSends> m_sends;
    // The host's thumbnailer and the previews made from it and in process; before the hub and
    // the web file server, whose features make pictures with them.
    std::unique_ptr<Thumbnails> m_thumbnails;
    std::unique_ptr<FilePreviewService> m_previews;
    std::unique_ptr<DeviceHub> m_hub;
    // Registered with the hub as it is made; before the hub starts anything.
    std::unique_ptr<PairingFlows> m_pairing;
    std::unique_ptr<PeerFeatures> m_peerFeatures;
    // Takes the notice sockets of the features' servers, and the taps on its alerts.
    std::unique_ptr<PhoneLinkParts> m_phoneLink;
    std::unique_ptr<SoundEngineParts> m_sound;
    std::unique_ptr<CameraViews> m_pictureViews;
    std::unique_ptr<ScreenEngineParts> m_screen;
    std::unique_ptr<CameraEngineParts> m_camera;
    // The owner's standing uses reach the running sound and camera engines; after both.
    std::unique_ptr<StandingUsesJoint> m_standingUses;
    // Screenshots and recordings of watched screens, kept as the camera's photos and movies are.
    std::unique_ptr<CameraActions> m_screenActions;
    // The screen and camera pages' own windows beside the main one.
    std::unique_ptr<VelkWindows> m_floatingWindows;
    // Large transfers with a phone move onto its own Wi-Fi network; registered with the hub too.
    std::shared_ptr<DirectLink> m_directLink;
    // The loopback server a connected device's files play from, and the streams opened on it;
    // before casting, which holds a stream while a receiver plays it.
    std::unique_ptr<PeerStreamProxy> m_streamProxy;
    std::unique_ptr<PeerStreams> m_streams;
    std::unique_ptr<CastParts> m_cast;
    std::unique_ptr<DeviceSends> m_deviceSends;
    // Which devices' links the window alerts about; the window reads them through the links.
    std::unique_ptr<DeviceAlerts> m_alerts;
    std::unique_ptr<DeviceLinks> m_links;
    std::unique_ptr<TransferObserver> m_transferObserver;
    std::unique_ptr<VelkConnectDispatcher> m_connectDispatcher;
    std::shared_ptr<WebUploads> m_webUploads;
    std::shared_ptr<WebDesktopCommandsFeature> m_webDesktops;
    std::unique_ptr<FileServerService> m_fileServer;
    std::unique_ptr<ExitSequence> m_exitSequence;
    std::unique_ptr<VelkMenuBarChannel> m_menuBar;
    std::unique_ptr<SystemAppearance> m_systemAppearance;
    std::unique_ptr<VelkAppearance> m_appearance;
    std::unique_ptr<SystemMotion> m_motion;
    std::unique_ptr<VelkSidebarWidth> m_sidebarWidth;
    std::unique_ptr<FileViewPreferences> m_fileViews;
    std::unique_ptr<VelkWorkspace> m_workspace;
    std::unique_ptr<VelkBottomChrome> m_bottomChrome;
    // The one floating video; the players it holds go with it.
    std::unique_ptr<VelkVideoPip> m_videoPip;
    std::unique_ptr<MusicServices> m_music;
    std::unique_ptr<VelkFileDrag> m_fileDrag;
    // The files of connected devices: the one clip of copied items, their hand-off to the
    // desktop's clipboard and the pages' sessions.
    std::unique_ptr<PeerClipSlot> m_peerClip;
    std::unique_ptr<FilesHandOff> m_handOff;
    std::unique_ptr<RemoteDevices> m_remoteDevices;
    std::unique_ptr<CodeDocumentStore> m_codeDocuments;
    std::unique_ptr<EditorDrafts> m_editorDrafts;
    // What the interface's QML-facing types read; set last, gone first.
    // What each interface module's QML-facing types read of these services.
    std::unique_ptr<ContextScopes> m_contexts;
    std::unique_ptr<VelkCastContextScope> m_castContext;
    // The layers and pages each interface module brings to the window.
    std::unique_ptr<WindowParts> m_window;
};

} // namespace parvolan
