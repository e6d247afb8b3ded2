#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/presentation/browser_sharing/browser_sharing_context.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/code/code_context.h"
#include "app/presentation/theme/theme_context.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/video/video_context.h"
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/pairing/pairing_context.h"
#include "app/presentation/remote/remote_context.h"
#include "app/main/assistant_wiring.h"
#include "app/main/app_services.h"
#include "app/main/phone_link_parts.h"
#include "app/main/camera_engine_wiring.h"
#include "app/core/host/platform_channels.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/main/phone_pages_wiring.h"
#include "app/main/screen_engine_wiring.h"
#include "app/services/phone_live/phone_live_feature.h"
#include "app/services/picture_sharing/picture_live.h"
#include "app/main/sound_engine_wiring.h"
#include "app/main/standing_uses_wiring.h"
#include "app/services/sound_media/sound_plane.h"
#include "app/services/sound_mixing/sound_levels.h"
#include "app/services/sound_io/native_audio_io.h"
#include "app/services/phone_link/host_notices_link.h"
#include "app/main/web_file_server.h"
#include "app/main/browser_link_wiring.h"
#include "app/main/web_desktop_destinations.h"
#include "app/core/fs/config_service.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/transfers/peer_stream_proxy.h"
#include "app/services/transfers/peer_streams.h"

#include "app/core/log/logging_service.h"
#include "app/core/notify/notification_taps.h"
#include "app/main/notification_taps_wiring.h"
#include "app/main/pairing_note_wiring.h"
#include "app/platform/notification_taps_channel.h"
#include "app/core/store/settings_store.h"
#include "app/core/store/web_host.h"
#include "app/platform/exit_sequence.h"
#include "app/platform/velk_menu_bar_channel.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_bottom_chrome.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/video/velk_video_pip.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/presentation/context/space_page_requests.h"
#include "app/services/space/space_service.h"
#include "app/services/sound_sharing/audio_io.h"
#include "app/services/live/live_things.h"
#include "app/services/sound_live/sound_live_feature.h"
#include "app/presentation/live/live_context.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/screen/screen_context.h"
#include "app/platform/velk_windows.h"

#include <QCoreApplication>
#include "app/services/picture_sharing/camera_actions.h"
#include "app/presentation/sound/sound_context.h"
#include "app/platform/velk_file_drag.h"
#include "app/services/connect/device_uses.h"
#include "app/services/connect/velk_connect_dispatcher.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/device_links/device_links.h"
#include "app/platform/velk_pasteboard.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_device_clipboard.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/file_server/file_server_service.h"
#include "app/presentation/code/text_doc_store.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/file_change_history.h"
#include "app/services/viewers/editor_drafts.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/files/storage_figures.h"
#include "app/services/files/local_file_events.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/files/previews.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/cable/cable_peers.h"
#include "app/services/file_bench/cable_bench.h"
#include "app/services/hub/device_hub.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "app/main/music_wiring.h"
#include "app/main/space_wiring.h"
#include "app/services/space/space_remote.h"
#include "app/services/space/space_service.h"
#include "app/services/space/space_watch.h"
#include "app/main/direct_link_wiring.h"
#include "app/services/peer/features/direct/direct_link.h"
#include "app/services/playback/speaker_turns.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "app/services/media/video_resume.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/local_network_access.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/private_temp.h"
#include "app/services/transfers/transfer_center.h"

namespace parvolan {

namespace {

// Sends made from the window show in the transfer list; the other choices keep their defaults.
PeerSendOptions sendsShownIn(PeerSends& sends) {
    PeerSendOptions options;
    options.sends = &sends;
    return options;
}

// Every client of the hub reports the devices it reached, lets the local-network check name
// the real cause of a failed connection and knows the product's web host from the settings;
// every send shows in the one list of sends.
HubOptions withLocalNetwork(HubOptions options, LocalNetworkAccess& access, const SettingsStore& settings) {
    options.client.webHost = parvolanWebHost(settings);
    LocalNetworkAccess* const watch = &access;
    if (!options.client.explainFailure)
        options.client.explainFailure = [watch](std::exception_ptr failure, QString host) {
            return watch->explain(std::move(failure), std::move(host));
        };
    if (!options.client.reachedHost)
        options.client.reachedHost = [watch](const QString& host) { watch->reached(host); };
    return options;
}

Task<QString> connectThrough(PairingFlows* pairing, QString link) {
    const toolkit::Completer<std::shared_ptr<SecurePeerClient>> result = pairing->connect(std::move(link));
    const std::shared_ptr<SecurePeerClient> client = co_await result;
    co_return client->peerId().value_or(client->fingerprint());
}

// The connect dispatcher pairs through the pairing flows and names devices as the hub does; the
// interface's parts (toasts, sheets) join it with the interface.
VelkConnectHooks connectHooks(DeviceHub& hub, PairingFlows& pairing, VelkToasts& toasts) {
    DeviceHub* const connected = &hub;
    PairingFlows* const pairs = &pairing;
    VelkToasts* const slot = &toasts;
    VelkConnectHooks hooks;
    hooks.toast = [slot](QObject*, QString message, VelkToastTone tone, std::optional<std::chrono::milliseconds> duration) {
        static const QHash<VelkToastTone, VelkToasts::Tone> tones{{VelkToastTone::neutral, VelkToasts::Tone::Neutral},
                                                                   {VelkToastTone::success, VelkToasts::Tone::Success},
                                                                   {VelkToastTone::warning, VelkToasts::Tone::Warning},
                                                                   {VelkToastTone::danger, VelkToasts::Tone::Danger}};
        slot->show(message, tones.value(tone), duration ? int(duration->count()) : VelkToasts::kDefaultDurationMs);
    };
    hooks.connect = [pairs](QString link) { return connectThrough(pairs, std::move(link)); };
    hooks.nameOf = [connected](QString deviceId) -> std::optional<QString> {
        for (const std::shared_ptr<SecurePeerClient>& client : connected->clients())
            if (client->peerId().value_or(client->fingerprint()) == deviceId)
                return connected->nameOf(client.get());
        return std::nullopt;
    };
    return hooks;
}

// The web file server with its routes and packaged files; the owner's questions join it with
// the interface.
// Browser uploads report to the transfer list; their journal lives in this user's private
// temporary folder, never in the shared /tmp.
std::shared_ptr<WebUploads> makeWebUploads(TransferCenter& transfers) {
    WebUploadsOptions options;
    try {
        options.journal = PrivateTemp::subfolder(QStringLiteral("web-uploads"));
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Browser uploads run without a journal: ") + QString::fromUtf8(e.what()),
                                QStringLiteral("AppServices"));
    }
    TransferCenter* const center = &transfers;
    options.beginTransfer = [center](const QString& name) {
        return center->begin(name, QStringLiteral("Browser"), VelkTransferDirection::received);
    };
    options.updateTransfer = [center](const QString& id, qint64 bytes, qint64 total, WebUploadState state) {
        center->update(id, bytes, total,
                       state == WebUploadState::done      ? VelkTransferState::done
                       : state == WebUploadState::stopped ? VelkTransferState::stopped
                                                          : VelkTransferState::moving);
    };
    return std::make_shared<WebUploads>(std::move(options));
}

// Files other devices read from this device are sends, shown beside the ones it pushes.
PeerFeatureOptions withSends(PeerFeatureOptions options, PeerSends& sends) {
    options.sends = &sends;
    return options;
}

// The client of the connected device `fingerprint`, none while it is not connected.
std::shared_ptr<SecurePeerClient> connectedClient(const DeviceHub& hub, const QString& fingerprint) {
    for (const ConnectedDevice& device : hub.devices()) {
        if (device.client && device.client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0)
            return device.client;
    }
    return nullptr;
}

PeerFeatureOptions withSpace(PeerFeatureOptions options, std::function<SpaceService&()> space) {
    if (!options.space)
        options.space = spaceRequests(std::move(space));
    return options;
}

// The web file server; its storage box and waiting page name this computer as the host does.
std::unique_ptr<FileServerService> makeFileServer(FileServerOptions options, SettingsStore& settings,
                                                  std::shared_ptr<WebUploads> uploads, Thumbnails& thumbnails,
                                                  FilePreviewService& previews, DeviceHub& hub,
                                                  DeviceSends& sends, TransferCenter* transfers,
                                                  LocalFileEvents* events, CastService* cast,
                                                  std::shared_ptr<WebDesktopCommandsFeature> desktops,
                                                  const ContentSearchParts& search, StorageFigures& figures,
                                                  std::shared_ptr<const WebSoundTaker> browserSound,
                                                  std::shared_ptr<const BrowserNoticeTaker> browserNotices) {
    options.store = &settings;
    FileServerHooks hooks;
    // The browser page shows the figures the window shows, read in the same place.
    StorageFigures* const storage = &figures;
    hooks.storageInfo = [storage] { return storage->read(); };
    hooks.networkInfo = hostNetworkInfo;
    WebFileServerParts parts;
    parts.thumbnails = &thumbnails;
    parts.previews = &previews;
    parts.uploads = std::move(uploads);
    parts.archives.tempRoot = [] { return PrivateTemp::cacheFolder(); };
    parts.hub = &hub;
    parts.sends = &sends;
    parts.transfers = transfers;
    parts.storage = hooks.storageInfo;
    parts.filesChanged = [events] { events->notify(); };
    parts.cast = cast;
    parts.desktopCommands = std::move(desktops);
    parts.contentSearch = search.peerSearch();
    parts.browserSound = std::move(browserSound);
    parts.browserNotices = std::move(browserNotices);
    return makeWebFileServer(std::move(options), std::move(hooks), std::move(parts));
}

PeerFeatureOptions withContentSearch(PeerFeatureOptions options, const ContentSearchParts& search) {
    if (!options.contentSearch)
        options.contentSearch = search.peerSearch();
    return options;
}

} // namespace

AppServices::AppServices() : AppServices(Options()) {}

AppServices::AppServices(Options options)
    : m_settings(std::make_unique<SettingsStore>(options.settingsPath.isEmpty() ? SettingsStore::defaultPath()
                                                                                : options.settingsPath))
    , m_notificationTaps(std::make_unique<NotificationTaps>())
    , m_notificationTapsChannel(std::make_unique<NotificationTapsChannel>(*m_notificationTaps))
    , m_resume(std::make_unique<VideoResume>(*m_settings))
    , m_favorites(std::make_unique<FavoritesService>(*m_settings))
    , m_fileEvents(std::make_unique<LocalFileEvents>())
    , m_folderPeek(FolderPeeker::local([events = m_fileEvents.get()] { return events->changed(); }))
    , m_fileChanges(std::make_unique<FileChangeHistory>(VelkPlatform::host().home(), m_favorites.get()))
    , m_toasts(std::make_unique<VelkToasts>(std::make_unique<QtKitTimer>()))
    , m_liveThings(std::make_unique<LiveThings>())
    , m_screenPages(std::make_unique<ScreenPageRequests>())
    , m_cameraPages(std::make_unique<CameraPageRequests>())
    , m_storageFigures(std::make_unique<StorageFigures>())
    , m_space(std::make_unique<SpaceParts>(*m_settings, *m_storageFigures))
    , m_contentSearch(std::make_unique<ContentSearchParts>(*m_settings))
    , m_knownDevices(std::make_unique<KnownDevices>(*m_settings))
    , m_transfers(std::make_unique<TransferCenter>(*m_settings))
    , m_deviceUses(std::make_unique<DeviceUses>(*m_settings))
    , m_localNetwork(std::make_unique<LocalNetworkAccess>())
    , m_sends(std::make_unique<PeerSends>())
    , m_thumbnails(Thumbnails::overHostChannels())
    , m_previews(std::make_unique<FilePreviewService>(*m_thumbnails))
    , m_hub(std::make_unique<DeviceHub>(*m_settings, *m_knownDevices, *m_deviceUses, m_transfers.get(),
                                                     withLocalNetwork(std::move(options.hub), *m_localNetwork, *m_settings)))
    , m_pairing(std::make_unique<PairingFlows>(*m_hub))
    , m_peerFeatures(std::make_unique<PeerFeatures>(*m_hub, *m_deviceUses, *m_thumbnails,
                                                    withContentSearch(withSpace(withSends(std::move(options.features), *m_sends),
                                                                                [this]() -> SpaceService& { return space(); }),
                                                                      *m_contentSearch)))
    // This computer's own notifications, as the host reads them, for the devices allowed to see them.
    , m_phoneLink(std::make_unique<PhoneLinkParts>(*m_hub, *m_settings, *m_notificationTaps,
                                                   m_peerFeatures->noticesTaker(), std::make_unique<HostNoticesLink>(),
                                                   m_peerFeatures->noticeDialBacks()))
    // Sound between devices, over the host's sound channel; served sound leaves straight from its
    // capture thread's batches.
    , m_sound(startSoundEngine(*m_hub, *m_settings, *m_knownDevices, m_peerFeatures->questions(),
                               m_peerFeatures->soundTaker(), m_peerFeatures->soundDialBack(), createAudioIO(),
                               PlatformChannels::captureTap()))
    // Screens between devices; it takes no screen sockets until the host's screen works end to end.
    // The host's picture views, where both watched screens and watched cameras are shown.
    , m_pictureViews(std::make_unique<CameraViews>(PlatformChannels::messenger()))
    , m_screen(std::make_unique<ScreenEngineParts>(*m_hub, *m_settings, *m_knownDevices, m_peerFeatures->questions(),
                                                   m_peerFeatures->screenTaker(), m_peerFeatures->screenDialBack(),
                                                   *m_pictureViews))
    // Other devices' cameras, watched here.
    , m_camera(std::make_unique<CameraEngineParts>(*m_hub, *m_settings, *m_knownDevices, m_peerFeatures->questions(),
                                                   m_peerFeatures->cameraTaker(), m_peerFeatures->cameraDialBack(),
                                                   *m_pictureViews))
    , m_streamProxy(std::make_unique<PeerStreamProxy>())
    // Nothing is written where a stream's path points; it only names the file for the viewers.
    , m_streams(std::make_unique<PeerStreams>(*m_streamProxy, [] { return PrivateTemp::cacheFolder(); }))
    , m_cast(std::make_unique<CastParts>(*m_resume, *m_hub, *m_streams, m_peerFeatures->questions(),
                                         m_peerFeatures->openOnJoined(), std::move(options.castMedia)))
    , m_deviceSends(std::make_unique<DeviceSends>(*m_hub, sendsShownIn(*m_sends)))
    , m_alerts(std::make_unique<DeviceAlerts>(*m_hub))
    , m_links(std::make_unique<DeviceLinks>(*m_hub, *m_alerts, *m_pairing, *m_deviceSends, *m_knownDevices,
                                            m_localNetwork.get(), *m_sends, m_peerFeatures->questions()))
    , m_transferObserver(std::make_unique<TransferObserver>(*m_transfers, *m_peerFeatures->inboxReports(), *m_deviceSends, *m_sends))
    , m_connectDispatcher(std::make_unique<VelkConnectDispatcher>(connectHooks(*m_hub, *m_pairing, *m_toasts)))
    , m_webUploads(makeWebUploads(*m_transfers))
    , m_webDesktops(std::make_shared<WebDesktopCommandsFeature>())
    , m_fileServer(makeFileServer(std::move(options.webServer), *m_settings, m_webUploads, *m_thumbnails, *m_previews,
                                  *m_hub, *m_deviceSends, m_transfers.get(),
                                  m_fileEvents.get(), m_cast->service.get(), m_webDesktops, *m_contentSearch,
                                  *m_storageFigures, m_sound->browserSockets(),
                                  m_phoneLink->browserNotices()))
    , m_exitSequence(std::make_unique<ExitSequence>())
    , m_menuBar(std::make_unique<VelkMenuBarChannel>())
    , m_systemAppearance(std::make_unique<SystemAppearance>())
    , m_appearance(std::make_unique<VelkAppearance>(m_systemAppearance.get(), *m_settings))
    , m_motion(std::make_unique<SystemMotion>(nullptr))
    , m_sidebarWidth(std::make_unique<VelkSidebarWidth>(*m_settings))
    , m_fileViews(std::make_unique<FileViewPreferences>(*m_settings))
    , m_workspace(std::make_unique<VelkWorkspace>(VelkPlatform::host().home(),
                                                  VelkWorkspace::Options{.loader = {},
                                                                        .views = m_fileViews.get(),
                                                                        .favorites = m_favorites.get(),
                                                                        .events = m_fileEvents.get(),
                                                                        .toasts = m_toasts.get(),
                                                                        .history = m_fileChanges.get(),
                                                                        .storage = m_storageFigures.get()}))
    , m_bottomChrome(std::make_unique<VelkBottomChrome>(nullptr))
    , m_videoPip(std::make_unique<VelkVideoPip>(nullptr))
    , m_music(std::make_unique<MusicServices>(*m_streams))
    , m_fileDrag(std::make_unique<VelkFileDrag>())
    , m_peerClip(std::make_unique<PeerClipSlot>())
    , m_codeDocuments(std::make_unique<TextDocStore>([](const QString& path) { return VelkPlatform::host().rootFor(path); }))
    // Drafts hold file contents and must outlive a crash and a restart: this user's private cache.
    , m_editorDrafts(std::make_unique<EditorDrafts>([] { return PrivateTemp::cacheFolder() + QStringLiteral("/code_drafts"); })) {
    if (options.followDesktop)
        m_systemAppearance->followSession();
    m_standingUses = std::make_unique<StandingUsesJoint>(*m_deviceUses, m_sound->engine(), m_camera->engine());
    // Sound flows, so the servers announce "audio" and take other devices' sound sockets.
    m_sound->takeSockets();
    wireRemoteDevices();
    m_space->reach(*m_hub, [hub = m_hub.get()](const QString& fingerprint) { return connectedClient(*hub, fingerprint); });
    m_contentSearch->reach([hub = m_hub.get()](const QString& fingerprint) { return connectedClient(*hub, fingerprint); });
    m_directLink = wireDirectLink(*m_hub);
    // The screen flows both ways, so the servers announce "screen" and take its sockets.
    m_screen->takeSockets();
    // Devices lend their cameras here: a phone that joined this computer dials its camera back
    // on the servers' camera row, so the servers announce "camera" and take its sockets.
    m_camera->takeSockets();
    // Phones on the host's cable are a road of the hub's, and the cable may ask for a file speed
    // test with the connected devices.
    const auto cable = std::make_shared<CablePeers>();
    m_hub->rideCable(cable);
    m_sound->rideCable(cable);
    m_sound->probeRoad(PlatformChannels::method(QStringLiteral("parvolan/audio")));
    benchOnCableEvents(*cable, *m_hub);
    // One speaker: a video that starts pauses the music, and music that starts pauses the video.
    m_videoPip->setTakeSpeaker([speaker = &m_music->speaker()] { speaker->videoTook(); });
    QObject::connect(&m_music->speaker(), &SpeakerTurns::musicWantsSpeaker, m_videoPip.get(), &VelkVideoPip::pause);
    // The owner's questions from browsers reach the interface through the gate; those from
    // devices through the device links of the context below, the inbox's among them.
    m_peerFeatures->answerThrough(*m_links);
    // A browser session code the owner scans or pastes links that browser with browser sharing.
    m_connectDispatcher->setBrowserHandler(browserLinkHandler(*m_fileServer, *m_settings));
    answerTapsWithoutScreen(*m_notificationTaps, *m_fileServer);
    sayWhenAsking(*m_pairing, *m_toasts);
    // The workspace reads the files again after each change made here or reported: the folder
    // peeks on screen look again too, so a folder that a file was moved into shows it on its tile
    // (the peeker alone would notice a change only at its next look-up, which a tile on screen
    // never makes).
    QObject::connect(m_workspace.get(), &VelkWorkspace::revisionChanged, m_folderPeek.get(), &FolderPeeker::forget);
    // Items a drag moved out to another program are gone from here: they leave the selection, so
    // no later command acts on a path that is no longer there.
    QObject::connect(m_fileDrag.get(), &VelkFileDrag::movedAway, m_workspace.get(), &VelkWorkspace::forget);
    // Each interface module's own context.
    m_contexts = std::make_unique<ContextScopes>();
    m_contexts->set(DesktopContext{.links = m_links.get(), .deviceUses = m_deviceUses.get(), .favorites = m_favorites.get(),
                                   .workspace = m_workspace.get(), .sidebarWidth = m_sidebarWidth.get(),
                                   .spaceRequests = &m_space->requests()});
    m_contexts->set(TransfersContext{.transfers = m_transfers.get(), .settings = m_settings.get(), .links = m_links.get()});
    m_contexts->set(BrowserSharingContext{.fileServer = m_fileServer.get(), .notificationTaps = m_notificationTaps.get(),
                                          .spaceRequests = &m_space->requests()});
    // Sound joins the live things first, so "stop everything" quiets it before the pictures.
    SoundLevels* const levels = &m_sound->media().levels();
    const auto soundLive = std::make_shared<SoundLiveFeature>(
        m_sound->engine(), soundDeviceNames(*m_hub), [media = &m_sound->media()] { return media->inStepMs(); },
        [levels](const QString& id) { return levels->published().value(id, 0.0); });
    QObject::connect(levels, &SoundLevels::changed, soundLive.get(), &LiveFeature::levelsChanged);
    m_liveThings->add(soundLive);
    m_contexts->set(LiveContext{.things = m_liveThings.get()});
    // No language model service is part of this run yet: smart answers stay unavailable.
    m_contexts->set(assistantContext(VelkPlatform::host(), contentSearch(), *m_fileChanges, *m_fileEvents, &languageModel()));
    m_contexts->set(SoundContext{.engine = &m_sound->engine(), .names = soundDeviceNames(*m_hub)});
    // A device's "Camera" and "Screen" tiles open their pages over the window; the engines name
    // devices as the sound engine does, by the hub's key. The camera joins before the screen, so
    // "stop everything" ends the camera first.
    const SoundDeviceNames screenNames = soundDeviceNames(*m_hub);
    m_liveThings->add(std::make_shared<PictureLive>(
        m_camera->engine(), PictureLive::Pages{.keyOf = screenNames.keyOf,
                                              .open = [pages = m_cameraPages.get()](const QString& key, const QString& name) {
                                                  pages->open(key, name);
                                              }}));
    m_liveThings->add(std::make_shared<PictureLive>(
        m_screen->engine(), PictureLive::Pages{.keyOf = screenNames.keyOf,
                                              .open = [pages = m_screenPages.get()](const QString& key, const QString& name) {
                                                  pages->open(key, name);
                                              }}));
    // A linked phone's notifications, texts and calls are tiles too; a click opens the page.
    m_liveThings->add(std::make_shared<PhoneLiveFeature>(m_phoneLink->notices(), phoneLiveLinks(*m_hub, m_phoneLink->pageRequests())));
    m_screenActions = std::make_unique<CameraActions>(m_screen->engine(), m_camera->io());
    m_floatingWindows = std::make_unique<VelkWindows>();
    // The floating windows' pages were made by the window's engine: they go before it does.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_floatingWindows.get(),
                     [this] { m_floatingWindows.reset(); });
    m_contexts->set(ScreenContext{.engine = &m_screen->engine(), .remoteControl = &m_screen->remoteControl(),
                                  .settings = m_settings.get(), .requests = m_screenPages.get(),
                                  .actions = m_screenActions.get(), .windows = m_floatingWindows.get(),
                                  .pageIdOf = screenNames.pageIdOf});
    m_contexts->set(CameraContext{.engine = &m_camera->engine(), .actions = &m_camera->actions(), .requests = m_cameraPages.get(),
                                  .keyOf = screenNames.keyOf});
    m_contexts->set(KitContext{.toasts = m_toasts.get(), .bottomChrome = m_bottomChrome.get()});
    m_contexts->set(CodeContext{.settings = m_settings.get(), .codeDocuments = m_codeDocuments.get(),
                                .editorDrafts = m_editorDrafts.get()});
    m_contexts->set(ThemeContext{.appearance = m_appearance.get(), .systemAppearance = m_systemAppearance.get(),
                                 .motion = m_motion.get()});
    m_contexts->set(ThumbsContext{.thumbnails = m_thumbnails.get(), .folderPeek = m_folderPeek.get(),
                                  .favorites = m_favorites.get(), .motion = m_motion.get()});
    m_contexts->set(WorkspaceContext{.workspace = m_workspace.get(), .favorites = m_favorites.get(),
                                     .fileDrag = m_fileDrag.get()});
    m_contexts->set(VideoContext{.resume = m_resume.get(), .videoPip = m_videoPip.get(), .streams = m_streams.get(),
                                 .thumbnails = m_thumbnails.get(), .cast = m_cast->service.get(),
                                 .playback = &m_music->playback()});
    m_contexts->set(DevicesContext{.links = m_links.get(), .deviceUses = m_deviceUses.get(),
                                   .fileServer = m_fileServer.get(), .toasts = m_toasts.get()});
    m_contexts->set(PairingContext{.links = m_links.get(), .deviceUses = m_deviceUses.get(),
                                   .fileServer = m_fileServer.get(), .connectDispatcher = m_connectDispatcher.get(),
                                   .settings = m_settings.get(), .toasts = m_toasts.get()});
    m_contexts->set(RemoteContext{.links = m_links.get(), .remoteDevices = m_remoteDevices.get(),
                                  .remoteSpaces = &m_space->remotes(), .remoteTracks = &m_music->remoteTracks(),
                                  .streams = m_streams.get(), .settings = m_settings.get(),
                                  .fileDrag = m_fileDrag.get()});
    // The cast sheet offers the browser desktops beside the devices a file can be opened on.
    m_cast->destinations = withWebDesktops(std::move(m_cast->destinations), m_webDesktops,
                                           WebDesktopPlaces{.root = [] { return ConfigService::basePath(); },
                                                            .receivedDir = [] { return VelkPlatform::host().receivedDir(); }});
    m_castContext = std::make_unique<VelkCastContextScope>(
        VelkCastContext{.cast = m_cast->service.get(), .castArrivals = m_cast->receiver.get(),
                        .links = m_links.get(), .destinations = m_cast->destinations, .toasts = m_toasts.get()});
    m_window = std::make_unique<WindowParts>();
}

SpaceService& AppServices::space() {
    return m_space->local();
}

std::shared_ptr<SpaceService> AppServices::remoteSpace(const std::shared_ptr<SecurePeerClient>& client,
                                                      const QString& name) {
    return m_space->remote(client, name);
}

void AppServices::scheduleSpaceWatch() {
    m_space->scheduleWatch(*m_notificationTaps);
}

void AppServices::wireRemoteDevices() {
    FilesHandOffOptions handOff;
    handOff.clipboard.holdText = [](QString text) { return VelkPasteboard::holdText(std::move(text)); };
    handOff.clipboard.changeCount = [] { return VelkPasteboard::changeCount(); };
    handOff.clipboard.writeFiles = [](QStringList paths) { return VelkPasteboard::writeFiles(std::move(paths)); };
    handOff.clipboard.stamp = [] { return VelkPasteboard::stamp(); };
    handOff.clip = m_peerClip.get();
    handOff.pull.transfers = m_transfers.get();
    m_handOff = std::make_unique<FilesHandOff>(std::move(handOff));

    DeviceHub* const hub = m_hub.get();
    FileViewPreferences* const views = m_fileViews.get();
    RemoteDevicesOptions remote;
    remote.transfers = m_transfers.get();
    remote.clip = m_peerClip.get();
    remote.handOff = m_handOff.get();
    remote.nameOf = [hub](const std::shared_ptr<SecurePeerClient>& client) { return hub->nameOf(client.get()); };
    remote.clientOf = [hub](const QString& fingerprint) { return connectedClient(*hub, fingerprint); };
    remote.newestFirst = [views] { return views->newest(); };
    remote.views = views;
    remote.wayBack = [hub](const QString& fingerprint) { return hub->wayBackTo(fingerprint); };
    m_remoteDevices = std::make_unique<RemoteDevices>(std::move(remote));
    // The device's card, its sidebar row and the status item open its files through this hook.
    RemoteDevices* const devices = m_remoteDevices.get();
    m_links->setDeviceOpener([devices](std::shared_ptr<SecurePeerClient> client) { devices->open(std::move(client)); });
    QObject::connect(hub, &DeviceHub::revisionChanged, devices, &RemoteDevices::dropEndedClip);
    // A paste on a local page takes items copied on a device's page.
    const QPointer<RemoteDevices> pasting = devices;
    m_workspace->setDeviceClipboard(std::make_shared<RemoteDeviceClipboard>(
        m_peerClip.get(), [pasting] { return pasting ? pasting->pasteOptions() : RemotePasteOptions{}; }));
}

AppServices::~AppServices() {
    m_floatingWindows.reset();
    m_window.reset();
    m_castContext.reset();
    m_contexts.reset();
    m_videoPip.reset();
    m_music.reset();
    m_fileDrag.reset();
    if (m_links)
        m_links->setDeviceOpener(nullptr);
    m_remoteDevices.reset();
    m_handOff.reset();
    m_editorDrafts.reset();
    m_codeDocuments.reset();
    m_bottomChrome.reset();
    m_workspace.reset();
    m_fileViews.reset();
    m_sidebarWidth.reset();
    m_motion.reset();
    m_appearance.reset();
    m_systemAppearance.reset();
    m_menuBar.reset();
    m_exitSequence.reset();
    m_fileServer.reset();
    m_webUploads.reset();
    m_connectDispatcher.reset();
    m_transferObserver.reset();
    m_links.reset();
    m_alerts.reset();
    m_deviceSends.reset();
    m_cast.reset();
    m_streams.reset();
    m_streamProxy.reset();
    // The sound engine lets go of the hub's servers and event takers while the hub is still there.
    m_screenActions.reset();
    m_standingUses.reset();
    m_camera.reset();
    m_screen.reset();
    m_pictureViews.reset();
    m_sound.reset();
    // The hub goes first: its clients and server still speak through the services below.
    m_hub.reset();
}

} // namespace parvolan
