#include "host/native_registry.h"

#include "host/cable_link.h"
#include "host/file_drag.h"
#include "host/media_tools.h"
#include "host/host_info.h"
#include "host/audio/real_time.h"
#include "host/library_trace.h"
#include "host/native_log.h"
#include "host/joined_audio.h"
#include "host/quiet_air/quiet_air_service.h"
#include "host/login_item.h"
#include "host/network_manager_wifi.h"
#include "host/main_window.h"
#include "host/velk_menu_bar.h"
#include "host/floating_windows_host.h"
#include "host/hearing/audio_pcm.h"
#include "host/velk_awake.h"
#include "host/set_as.h"
#include "host/space_tools.h"
#include "host/local_alerts.h"
#include "host/reader/reader_channel.h"
#include "host/camera/camera_channel.h"
#include "host/computer_notices/computer_notices.h"
#include "host/screen/screen_feature.h"
#include "host/screen/settings_file_switch.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace parvolan {

namespace {

VelkMenuBar::LoginItems autostartEntry() {
    return {
        [] { return LoginItem::isRegistered(); },
        [] { return LoginItem::registerAt(QCoreApplication::applicationFilePath()); },
        [] { LoginItem::unregister(); },
    };
}

std::unique_ptr<NativeFeature> makeMenuBar(FeatureContext& c) {
    MainWindow* const window = &c.window;
    std::function<void()> quit = c.quit ? c.quit : [] { QCoreApplication::quit(); };
    return std::make_unique<VelkMenuBar>(
        c.messenger, [window] { window->reveal(true); }, std::move(quit), VelkAwake::shared(), autostartEntry());
}

std::vector<std::unique_ptr<NativeFeature>>& handlerList() {
    static std::vector<std::unique_ptr<NativeFeature>> list;
    return list;
}

// The cable service is made after the audio channel, so the channel's fast senders look it up
// when they need it, among the features made.
std::shared_ptr<cable::CableMux> phoneCable(const QString& peer) {
    for (const auto& feature : handlerList())
        if (const auto* link = dynamic_cast<const cable::CableLink*>(feature.get()))
            return link->muxForId(peer);
    return nullptr;
}

// The players phones' cables hand their fast audio to: the audio channel's, held weakly so a
// cable that outlives it drops its packets.
std::weak_ptr<FastPlayersReceiver>& cableAudioReceiver() {
    static std::weak_ptr<FastPlayersReceiver> receiver;
    return receiver;
}

} // namespace

const std::vector<VelkNative::Entry>& VelkNative::order() {
    // Each later feature fills in its factory here; the order itself never changes.
    static const std::vector<Entry> features = {
        {QStringLiteral("MediaTools"), [](FeatureContext& c) { return std::make_unique<MediaTools>(c.messenger); }},
        {QStringLiteral("HostInfo"),            // "parvolan_background_service"
         [](FeatureContext& c) {
             // The notification's button ends the links as the status menu's "Disconnect all" does.
             auto menu = std::make_shared<toolkit::MethodChannel>(c.messenger, QStringLiteral("parvolan/menu_bar"));
             auto link = std::make_shared<LinkNotification>(QDBusConnection::sessionBus(), [menu] {
                 menu->invokeMethodDetached(QStringLiteral("disconnectAll"));
             });
             // Its taps go to the interface, which answers them.
             auto sharing = std::make_shared<SharingNotification>(QDBusConnection::sessionBus(), c.messenger);
             return std::make_unique<HostInfo>(c.messenger, VelkAwake::shared(), SystemFacts(),
                                               std::make_shared<PhoneWifi>(std::make_shared<NetworkManagerWifi>()),
                                               std::move(link), std::move(sharing));
         }},
        {QStringLiteral("SetAs"), [](FeatureContext& c) { return std::make_unique<SetAs>(c.messenger); }},
        {QStringLiteral("VelkMenuBar"), makeMenuBar}, // "parvolan/menu_bar"
        {QStringLiteral("FileDrag"),            // "parvolan/files"
         [](FeatureContext& c) {
             return std::make_unique<FileDrag>(c.messenger, &c.window, QGuiApplication::clipboard());
         }},
        {QStringLiteral("VelkAudio"),           // "parvolan/audio", "parvolan/audio/capture"
         [](FeatureContext& c) {
             VelkAudio::Options options;
             options.log = [](const QString& line) { velkLog(line); };
             options.promote = [] { RealTime::promote([](const QString& line) { velkLog(line); }); };
             options.tap = c.captureTap;
             // The fast datagram road holds the quiet helper while it is busy.
             auto quiet = QuietAirService::make(options.log);
             sound::FastAudio::Options fast;
             fast.busy = quiet->busyReport();
             auto joined = std::make_unique<JoinedAudio>(c.messenger, std::move(options), phoneCable, std::move(fast));
             quiet->joinTo(joined->audio());
             cableAudioReceiver() = joined->receiver();
             return joined;
         }},
        {QStringLiteral("CableLink"),           // "parvolan/cable", "parvolan/cable/events"
         [](FeatureContext& c) {
             cable::CableLink::Options options;
             options.usbmuxdSocket = cable::CableLink::configuredSocket();
             options.watchUsb = true;
             options.benchBus = QDBusConnection::sessionBus();
             options.audio = [receiver = cableAudioReceiver()](const QByteArray& packet, const QString& peer) {
                 if (const auto live = receiver.lock())
                     live->receive(packet, peer);
             };
             return std::make_unique<cable::CableLink>(c.messenger, std::move(options));
         }},
        {QStringLiteral("VelkCamera"),           // "parvolan/camera", "parvolan/camera/events"
         [](FeatureContext& c) -> std::unique_ptr<NativeFeature> {
             // The views of other devices' cameras and screens draw through the registry handed
             // to the library.
             if (!c.textures)
                 return nullptr;
             camera::CameraChannel::Options options;
             options.textures = c.textures;
             options.log = [](const QString& line) { velkLog(line); };
             return std::make_unique<camera::CameraChannel>(c.messenger, std::move(options));
         }},
        {QStringLiteral("VelkScreen"),           // "parvolan/screen", "parvolan/screen/events"
         [](FeatureContext& c) {
             screen::ScreenFeature::Options options;
             // The owner turns "Allow remote control" on and off in the application, which keeps
             // the choice in its settings file.
             auto allowed = std::make_shared<screen::SettingsFileSwitch>(
                 screen::SettingsFileSwitch::applicationSettingsPath(), screen::SettingsFileSwitch::kRemoteControlKey);
             options.allowControl = [allowed] { return allowed->on(); };
             options.log = [](const QString& line) { velkLog(line); };
             return std::make_unique<screen::ScreenFeature>(c.messenger, std::move(options));
         }},
        {QStringLiteral("ComputerNotices"),     // "parvolan/notices", "parvolan/notices/events"
         [](FeatureContext& c) { return std::make_unique<ComputerNotices>(c.messenger); }},
        {QStringLiteral("FloatingWindowsHost"),         // "parvolan/windows"
         [](FeatureContext& c) {
             MainWindow* const window = &c.window;
             return std::make_unique<FloatingWindowsHost>(c.messenger, [window]() -> QWindow* { return window; });
         }},
        {QStringLiteral("ContentReader"),  // "parvolan/reader"
         [](FeatureContext& c) { return std::make_unique<ReaderChannel>(c.messenger); }},
        {QStringLiteral("AudioPcm"),            // "parvolan/hearing"
         [](FeatureContext& c) { return std::make_unique<AudioPcm>(c.messenger); }},
        {QStringLiteral("SpaceTools"), [](FeatureContext& c) { return std::make_unique<SpaceTools>(c.messenger); }},
        // "parvolan/alerts": the alerts of other devices' notices and calls.
        {QStringLiteral("LocalAlerts"), [](FeatureContext& c) { return std::make_unique<LocalAlerts>(c.messenger); }},
    };
    return features;
}

void VelkNative::registerAll(FeatureContext context, const std::function<void(const QString&)>& created) {
    std::vector<std::unique_ptr<NativeFeature>> made;
    for (const Entry& entry : order()) {
        if (!entry.make)
            continue;
        made.push_back(entry.make(context));
        if (created)
            created(entry.name);
    }
    handlerList() = std::move(made);
}

const std::vector<std::unique_ptr<NativeFeature>>& VelkNative::handlers() {
    return handlerList();
}

} // namespace parvolan
