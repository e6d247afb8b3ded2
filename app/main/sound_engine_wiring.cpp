#include "app/main/sound_engine_wiring.h"
#include "app/main/phone_link_parts.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/host/platform_channels.h"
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

#include <QDir>
#include <QPointer>

namespace parvolan {

namespace {

const QString kWiringTag = QStringLiteral("Sound engine");
const QString kAudioWord = QStringLiteral("audio");
// How long the owner's question waits; no answer is a no.
constexpr std::chrono::seconds kAskFor{80};

// The hub's connected devices that take sound, and the sound channel of one.
class HubSoundPeers final : public SoundPeers {
public:
    explicit HubSoundPeers(DeviceHub& hub) : m_hub(hub) {
        connect(&hub, &DeviceHub::revisionChanged, this, &SoundPeers::changed);
    }

    QList<AudioPeer> list() const override {
        QList<AudioPeer> peers;
        for (const ConnectedDevice& device : m_hub.devices())
            if (device.features.contains(kAudioWord) && !device.key.isEmpty())
                peers.append({device.key, device.name,
                              device.isComputer() ? QStringLiteral("computer") : QStringLiteral("phone"), {}});
        return peers;
    }

    Task<std::shared_ptr<MessageChannel>> open(QString key) override {
        const QPointer<DeviceHub> hub(&m_hub);
        std::optional<ConnectedDevice> found;
        for (const ConnectedDevice& device : m_hub.devices())
            if (device.key == key)
                found = device;
        if (!found)
            throw SoundPeerUnreachable("Not connected");
        if (found->client && m_hub.isOpen(found->client.get())) {
            try {
                std::shared_ptr<MessageChannel> channel = co_await found->client->openAudio();
                co_return channel;
            } catch (const std::exception& e) {
                LoggingService::info(QStringLiteral("No sound channel to a device: ") + QString::fromUtf8(e.what()),
                                     kWiringTag);
            }
        }
        // A device that joined this computer is reached by asking it to dial back, which its
        // sound socket row does; until this computer takes sound sockets it cannot.
        throw SoundPeerUnreachable(("Cannot reach " + found->name).toStdString());
    }

private:
    DeviceHub& m_hub;
};

Task<AudioAnswer> askOwner(std::shared_ptr<OwnerDesk> owner, AudioAsk ask) {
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

// The saved choices and the hardware arrive after the start. This device's id is read from the
// known devices whenever a link says hello: the hub loads it as it starts.
Task<void> loadLater(QPointer<SoundEngine> engine) {
    if (engine)
        co_await engine->load();
}

// A device this computer joined asks for a sound channel back: it opens one to the device.
Task<void> dialBack(QPointer<SoundEngine> engine, QPointer<DeviceHub> hub, std::shared_ptr<SecurePeerClient> client,
                    QString name) {
    try {
        std::shared_ptr<MessageChannel> channel = co_await client->openAudio();
        if (!engine || !hub)
            co_return;
        // Filed under the key the hub's device list gives the device, as its dials are.
        QString key = QStringLiteral("fp:") + client->fingerprint();
        for (const ConnectedDevice& device : hub->devices())
            if (device.client == client && !device.key.isEmpty())
                key = device.key;
        engine->attach(key, std::move(channel), true, name);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A sound dial-back failed: ") + QString::fromUtf8(e.what()), kWiringTag);
    }
}

} // namespace

SoundEngineParts::SoundEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                   std::shared_ptr<OwnerDesk> owner, std::shared_ptr<PeerChannelTaker> sockets,
                                   std::unique_ptr<AudioIO> io)
    : m_hub(hub), m_sockets(std::move(sockets)),
      m_io(io ? std::move(io) : std::make_unique<NativeAudioIO>(PlatformChannels::messenger())),
      m_peers(std::make_unique<HubSoundPeers>(hub)),
      m_trace(std::make_shared<SoundTraceLog>(QDir(ConfigService::applicationSupportPath()).filePath(SoundTraceLog::kFileName))) {
    SoundEngine::Deps deps;
    deps.io = m_io.get();
    deps.peers = m_peers.get();
    deps.store = &settings;
    deps.trace = m_trace;
    KnownDevices* const identity = &known;
    deps.selfId = [identity] { return identity->selfId().value_or(QString()); };
    deps.selfName = [name = m_name] { return *name; };
    m_engine = std::make_unique<SoundEngine>(std::move(deps));
    m_engine->setAsker([owner](AudioAsk ask) { return askOwner(owner, std::move(ask)); });

    const QPointer<SoundEngine> engine(m_engine.get());
    const QPointer<DeviceHub> devices(&hub);
    hub.takeEvents(kAudioWord, [engine, devices](const PolledEvent& polled) {
        if (engine && polled.client)
            startDetached(dialBack(engine, devices, polled.client, polled.name), kWiringTag);
    });
    startDetached(loadLater(engine), kWiringTag);
}

SoundEngineParts::~SoundEngineParts() {
    // The servers outlive the engine: they refuse sound sockets again from now on. The hub's
    // taker of dial-back requests finds the engine gone and does nothing.
    m_sockets->remove();
}

void SoundEngineParts::takeSockets() {
    const QPointer<SoundEngine> engine(m_engine.get());
    DeviceHub* const hub = &m_hub;
    m_sockets->install([engine, hub](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        if (!engine) {
            channel->close();
            return;
        }
        // The device's key as the hub's device list gives it, so one device has one key however
        // its channel came.
        QString key;
        for (const ConnectedDevice& device : hub->devices())
            if (device.sessionKey == token && !device.key.isEmpty())
                key = device.key;
        if (key.isEmpty())
            key = session.deviceId.value_or(PhoneLinkParts::sessionLinkId(token));
        engine->attach(key, std::move(channel), false, session.name);
    });
}

std::unique_ptr<SoundEngineParts> startSoundEngine(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                                   std::shared_ptr<OwnerDesk> owner,
                                                   std::shared_ptr<PeerChannelTaker> sockets, std::unique_ptr<AudioIO> io) {
    return std::make_unique<SoundEngineParts>(hub, settings, known, std::move(owner), std::move(sockets), std::move(io));
}

} // namespace parvolan
