#include "app/main/screen_engine_wiring.h"
#include "app/main/hub_link_peers.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/screen_io.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QPointer>

namespace parvolan {

namespace {

const QString kScreenWiringTag = QStringLiteral("Screen engine");
const QString kScreenWord = QStringLiteral("screen");
// How long the owner's question about the screen waits; no answer is a no.
constexpr std::chrono::seconds kScreenAskFor{80};

Task<std::shared_ptr<MessageChannel>> openScreen(std::shared_ptr<SecurePeerClient> client) {
    std::shared_ptr<MessageChannel> channel = co_await client->openScreen();
    co_return channel;
}

// This computer's name as the hub gives it goes into the engine's words (a failure keeps the one
// before), then the saved choices load; neither holds up the start.
Task<void> loadScreenLater(QPointer<VelkCamera> engine, QPointer<DeviceHub> hub, std::shared_ptr<QString> name) {
    try {
        if (hub) {
            const QString named = co_await hub->deviceName();
            if (!named.trimmed().isEmpty())
                *name = named.trimmed();
        }
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("This computer's name is not known yet: ") + QString::fromUtf8(e.what()),
                             kScreenWiringTag);
    }
    if (engine)
        co_await engine->load();
}

Task<void> refreshScreen(QPointer<VelkCamera> engine) {
    if (engine)
        co_await engine->refreshOwn();
}

// A device this computer joined asks for a screen channel back: it opens one to the device.
Task<void> dialScreenBack(QPointer<VelkCamera> engine, QPointer<DeviceHub> hub, std::shared_ptr<SecurePeerClient> client,
                          QString name) {
    try {
        std::shared_ptr<MessageChannel> channel = co_await client->openScreen();
        if (!engine || !hub)
            co_return;
        engine->attach(clientKey(*hub, client), std::move(channel), true, name);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A screen dial-back failed: ") + QString::fromUtf8(e.what()), kScreenWiringTag);
    }
}

} // namespace

Task<AudioAnswer> askScreenOwner(std::shared_ptr<OwnerDesk> owner, CameraAsk ask) {
    if (!owner->shows(kScreenQuestion))
        co_return AudioAnswer::no;
    OwnerQuestion question;
    question.kind = kScreenQuestion;
    question.device = ask.name;
    question.what = {{QStringLiteral("kind"), ask.kind}, {QStringLiteral("text"), ask.call() + QStringLiteral(". Tap to answer.")}};
    question.deadline = owner->now().addSecs(kScreenAskFor.count());
    question.defaultAnswer = QStringLiteral("no");
    const QVariant answer = co_await owner->ask(std::move(question));
    const QString said = answer.toString();
    if (said == QLatin1String("always"))
        co_return AudioAnswer::always;
    co_return said == QLatin1String("once") ? AudioAnswer::once : AudioAnswer::no;
}

ScreenEngineParts::ScreenEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                     std::shared_ptr<OwnerDesk> owner, std::shared_ptr<PeerChannelTaker> sockets)
    : m_hub(hub), m_sockets(std::move(sockets)), m_control(std::make_unique<RemoteControlSetting>(&settings)),
      m_io(std::make_unique<ScreenIO>(PlatformChannels::messenger(), m_control.get())),
      m_peers(std::make_unique<HubLinkPeers>(hub, kScreenWord, &openScreen, kScreenWiringTag)) {
    VelkCamera::Deps deps;
    deps.io = m_io.get();
    deps.peers = m_peers.get();
    deps.store = &settings;
    KnownDevices* const identity = &known;
    deps.selfId = [identity] { return identity->selfId().value_or(QString()); };
    deps.selfName = [name = m_name] { return *name; };
    deps.kind = kScreenWord;
    deps.ownKeys = true;
    deps.input = screenInput(*m_io, m_control.get());
    m_engine = std::make_unique<VelkCamera>(std::move(deps));
    m_engine->setAsker([owner](CameraAsk ask) { return askScreenOwner(owner, std::move(ask)); });

    const QPointer<VelkCamera> engine(m_engine.get());
    // What the screen can do (remote control among it) is told to the watchers on every change,
    // and a text field taking the keyboard there is told to them too.
    QObject::connect(m_io.get(), &ScreenIO::changes, m_engine.get(),
                     [engine] { startDetached(refreshScreen(engine), kScreenWiringTag); });
    QObject::connect(m_io.get(), &ScreenIO::fieldFocus, m_engine.get(), [engine](bool focused) {
        if (engine)
            engine->sayTyping(focused);
    });
    const QPointer<DeviceHub> devices(&hub);
    hub.takeEvents(kScreenWord, [engine, devices](const PolledEvent& polled) {
        if (engine && polled.client)
            startDetached(dialScreenBack(engine, devices, polled.client, polled.name), kScreenWiringTag);
    });
    startDetached(loadScreenLater(engine, devices, m_name), kScreenWiringTag);
}

ScreenEngineParts::~ScreenEngineParts() {
    // The servers outlive the engine: they refuse screen sockets again from now on.
    m_sockets->remove();
}

void ScreenEngineParts::takeSockets() {
    const QPointer<VelkCamera> engine(m_engine.get());
    DeviceHub* const hub = &m_hub;
    m_sockets->install([engine, hub](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        if (!engine) {
            channel->close();
            return;
        }
        engine->attach(socketKey(*hub, token, session), std::move(channel), false, session.name);
    });
}

} // namespace parvolan
