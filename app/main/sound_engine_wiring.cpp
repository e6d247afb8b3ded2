#include "app/main/sound_engine_wiring.h"
#include "app/main/hub_link_peers.h"
#include "app/main/link_engine_joints.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/log/logging_service.h"
#include "app/services/hub/cable_road.h"
#include "app/services/hub/device_hub.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_engine/sound_peers.h"
#include "app/services/sound_engine/sound_trace_log.h"
#include "app/services/sound_io/native_audio_io.h"
#include "app/services/sound_media/sound_plane.h"
#include "app/services/web_sound/web_sound_feature.h"

#include "toolkit/method_channel.h"

#include <QCoroTimer>
#include <QDir>
#include <QPointer>

namespace parvolan {

namespace {

const QString kWiringTag = QStringLiteral("Sound engine");
const QString kAudioWord = QStringLiteral("audio");
// How long the owner's question waits; no answer is a no.
constexpr std::chrono::seconds kAskFor{80};

// A host that does not know the road question yet (it is still starting) is asked again, each
// second for half a minute.
constexpr int kRoadAsks = 30;
constexpr std::chrono::seconds kRoadAskEvery{1};

Task<std::shared_ptr<MessageChannel>> openAudio(std::shared_ptr<SecurePeerClient> client) {
    std::shared_ptr<MessageChannel> channel = co_await client->openAudio();
    co_return channel;
}

// A developer may set the host to take sound over the network only, to measure that road where
// a cable is in: it answers "wifi" then.
Task<void> askRoad(toolkit::MethodChannel host, std::shared_ptr<bool> noCable, QPointer<SoundEngine> engine) {
    // The channel is the engine's parts' to use: once they are gone, nothing is asked.
    for (int ask = 0; ask < kRoadAsks && engine; ++ask) {
        QVariant road;
        bool unknown = false;
        try {
            road = co_await host.call(QStringLiteral("devRoad"));
        } catch (const toolkit::MissingPluginException&) {
            unknown = true;
        } catch (const std::exception& e) {
            LoggingService::debug(QStringLiteral("No road setting: ") + QString::fromUtf8(e.what()), kWiringTag);
            co_return;
        }
        if (unknown) {
            co_await QCoro::sleepFor(kRoadAskEvery);
            continue;
        }
        if (road.typeId() == QMetaType::QString && road.toString() == QLatin1String("wifi") && engine) {
            LoggingService::info(QStringLiteral("The host keeps sound off the cable"), kWiringTag);
            *noCable = true;
            engine->cablesChanged();
        }
        co_return;
    }
}

} // namespace

Task<AudioAnswer> askSoundOwner(std::shared_ptr<OwnerDesk> owner, AudioAsk ask) {
    if (!owner->shows(kSoundQuestion))
        co_return AudioAnswer::no;
    OwnerQuestion question;
    question.kind = kSoundQuestion;
    question.device = ask.name;
    question.what = {{QStringLiteral("what"), ask.what}, {QStringLiteral("text"), ask.call()}};
    question.deadline = owner->now().addSecs(kAskFor.count());
    question.defaultAnswer = QStringLiteral("no");
    const QVariant answer = co_await owner->ask(std::move(question));
    const QString said = answer.toString();
    if (said == QLatin1String("always"))
        co_return AudioAnswer::always;
    co_return said == QLatin1String("once") ? AudioAnswer::once : AudioAnswer::no;
}

SoundEngineParts::SoundEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                   std::shared_ptr<OwnerDesk> owner, std::shared_ptr<PeerChannelTaker> sockets,
                                   DialBack dialBack, std::unique_ptr<AudioIO> io, toolkit::CaptureTap* tap)
    : m_hub(hub), m_sockets(std::move(sockets)), m_browsers(std::make_shared<WebSoundTaker>()),
      m_io(io ? std::move(io) : std::make_unique<NativeAudioIO>(nullptr)),
      m_peers(std::make_unique<HubLinkPeers>(hub, kAudioWord, &openAudio, kWiringTag, std::move(dialBack))),
      m_trace(std::make_shared<SoundTraceLog>(QDir(ConfigService::applicationSupportPath()).filePath(SoundTraceLog::kFileName))) {
    SoundPlane::Options media;
    media.selfName = [name = m_name] { return *name; };
    media.tap = tap;
    m_media = std::make_unique<SoundPlane>(*m_io, std::move(media));
    SoundEngine::Deps deps;
    deps.io = m_io.get();
    deps.media = m_media.get();
    deps.peers = m_peers.get();
    deps.store = &settings;
    deps.trace = m_trace;
    KnownDevices* const identity = &known;
    deps.selfId = [identity] { return identity->selfId().value_or(QString()); };
    deps.selfName = [name = m_name] { return *name; };
    // The engine's keys are the ids the peer link knows, which the cable's devices go by too.
    deps.onCable = [this](const QString& key) { return !*m_noCable && m_cable && m_cable->hasDevice(key); };
    m_engine = std::make_unique<SoundEngine>(std::move(deps));
    m_media->join(*m_engine);
    m_engine->setAsker([owner](AudioAsk ask) { return askSoundOwner(owner, std::move(ask)); },
                       [owner] { return owner->shows(kSoundQuestion); });

    // This device's id is read from the known devices whenever a link says hello: the hub loads
    // it as it starts.
    LinkEngineJoints<SoundEngine>::answerDialBacks(*m_engine, hub, kAudioWord, &openAudio, kWiringTag);
    LinkEngineJoints<SoundEngine>::loadLater(*m_engine, hub, m_name, kWiringTag);
}

SoundEngineParts::~SoundEngineParts() {
    // The servers outlive the engine: they refuse sound sockets again from now on. The hub's
    // taker of dial-back requests finds the engine gone and does nothing.
    m_sockets->remove();
    m_browsers->remove();
}

void SoundEngineParts::takeSockets() {
    LinkEngineJoints<SoundEngine>::takeSockets(*m_sockets, *m_engine, m_hub);
    const QPointer<SoundEngine> engine(m_engine.get());
    // A browser page's link goes by the browser, never by an address or a session: the owner let
    // that browser in.
    m_browsers->install([engine](AllowedBrowser browser, std::shared_ptr<MessageChannel> channel) {
        if (!engine) {
            channel->close();
            return;
        }
        engine->attach(browserKey(browser.id), std::move(channel), false, browser.name);
    });
}

void SoundEngineParts::rideCable(std::shared_ptr<CableRoad> cable) {
    if (m_cable)
        QObject::disconnect(m_cable.get(), nullptr, m_engine.get(), nullptr);
    m_cable = std::move(cable);
    if (m_cable) {
        QObject::connect(m_cable.get(), &CableRoad::changed, m_engine.get(), &SoundEngine::cablesChanged);
        m_engine->cablesChanged();
    }
}

void SoundEngineParts::probeRoad(toolkit::MethodChannel host) {
    startDetached(askRoad(std::move(host), m_noCable, QPointer<SoundEngine>(m_engine.get())), kWiringTag);
}

SoundDeviceNames soundDeviceNames(const DeviceHub& hub) {
    const DeviceHub* const devices = &hub;
    SoundDeviceNames names;
    names.keyOf = [devices](const QString& fingerprint) {
        for (const ConnectedDevice& device : devices->devices())
            if (device.client && !device.key.isEmpty() &&
                device.client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0)
                return device.key;
        return QString();
    };
    names.pageIdOf = [devices](const QString& key) {
        for (const ConnectedDevice& device : devices->devices())
            if (device.client && device.key == key)
                return device.client->fingerprint();
        return QString();
    };
    return names;
}

std::unique_ptr<SoundEngineParts> startSoundEngine(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                                   std::shared_ptr<OwnerDesk> owner,
                                                   std::shared_ptr<PeerChannelTaker> sockets,
                                                   SoundEngineParts::DialBack dialBack, std::unique_ptr<AudioIO> io,
                                                   toolkit::CaptureTap* tap) {
    return std::make_unique<SoundEngineParts>(hub, settings, known, std::move(owner), std::move(sockets),
                                              std::move(dialBack), std::move(io), tap);
}

} // namespace parvolan
