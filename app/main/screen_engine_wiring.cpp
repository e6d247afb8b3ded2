/*
 * Sets up the engine that lends this computer's screen and watches those of others, between the
 * host's screen channel, the device hub and the owner desk. A wish to watch goes from the engine's
 * asker through `askScreenOwner` to `askPictureOwner`, which turns the owner's word into an
 * answer. Changes on the host's side come back as `ScreenIO` signals and are passed to the engine.
 * Construction takes no sockets yet: that needs a call of `takeSockets`, and the destructor ends
 * it.
 */
#include "app/main/screen_engine_wiring.h"
#include "app/main/hub_link_peers.h"
#include "app/main/link_engine_joints.h"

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

// Takes the client by value, so the coroutine's frame keeps it alive until the socket is open.
Task<std::shared_ptr<MessageChannel>> openScreen(std::shared_ptr<SecurePeerClient> client) {
    std::shared_ptr<MessageChannel> channel = co_await client->openScreen();
    co_return channel;
}

Task<void> refreshScreen(QPointer<VelkCamera> engine) {
    if (engine)
        co_await engine->refreshOwn();
}

} // namespace

Task<AudioAnswer> askScreenOwner(std::shared_ptr<OwnerDesk> owner, CameraAsk ask) {
    AudioAnswer answer = co_await askPictureOwner(std::move(owner), kScreenQuestion, std::move(ask));
    co_return answer;
}

Task<AudioAnswer> askPictureOwner(std::shared_ptr<OwnerDesk> owner, QString kind, CameraAsk ask) {
    // A kind of question that nobody shows is refused at once, without waiting for a deadline.
    if (!owner->shows(kind))
        co_return AudioAnswer::no;
    OwnerQuestion question;
    question.kind = kind;
    question.device = ask.name;
    // The id is the link's verified one (empty when it has none): the sheet keeps "always" under it.
    question.what = {{QStringLiteral("kind"), ask.kind},
                     {QStringLiteral("text"), ask.call() + QStringLiteral(". Tap to answer.")},
                     {QStringLiteral("id"), ask.key}};
    // Counted on the desk's own clock: a question put at 12:00:00 runs out at 12:01:20.
    question.deadline = owner->now().addSecs(kScreenAskFor.count());
    question.defaultAnswer = QStringLiteral("no");
    const QVariant answer = co_await owner->ask(std::move(question));
    const QString said = answer.toString();
    if (said == QLatin1String("always"))
        co_return AudioAnswer::always;
    // Only the exact words "always" and "once" let the device in; any other answer, an empty one
    // included, is a no.
    co_return said == QLatin1String("once") ? AudioAnswer::once : AudioAnswer::no;
}

// The engine gets plain pointers to the channel, the peers and the settings. It is declared last
// in the class, so it is built after the parts it uses and destroyed before them.
ScreenEngineParts::ScreenEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                     std::shared_ptr<OwnerDesk> owner, std::shared_ptr<PeerChannelTaker> sockets,
                                     DialBack dialBack, CameraViews& views)
    : m_hub(hub), m_sockets(std::move(sockets)), m_control(std::make_unique<RemoteControlSetting>(&settings)),
      m_io(std::make_unique<ScreenIO>(PlatformChannels::messenger(), m_control.get(), views)),
      m_peers(std::make_unique<HubLinkPeers>(hub, kScreenWord, &openScreen, kScreenWiringTag, std::move(dialBack))) {
    VelkCamera::Deps deps;
    deps.io = m_io.get();
    deps.peers = m_peers.get();
    deps.store = &settings;
    KnownDevices* const identity = &known;
    // Looked up at each call, so an id that becomes known later is picked up; until then it is
    // empty.
    deps.selfId = [identity] { return identity->selfId().value_or(QString()); };
    // Reads the shared string at each call. `loadLater` below is handed the same string, so a name
    // put there reaches the engine without new deps.
    deps.selfName = [name = m_name] { return *name; };
    deps.kind = kScreenWord;
    deps.ownKeys = true;
    deps.input = screenInput(*m_io, m_control.get());
    m_engine = std::make_unique<VelkCamera>(std::move(deps));
    // The asker keeps a share of the desk and gives each question its own copy, so the desk lives
    // until the answer is in.
    m_engine->setAsker([owner](CameraAsk ask) { return askScreenOwner(owner, std::move(ask)); });

    // A refresh runs detached and may start after the engine is gone; the guard then makes it do
    // nothing. The engine is also the context of both connections, which end with it.
    const QPointer<VelkCamera> engine(m_engine.get());
    // What the screen can do (remote control among it) is told to the watchers on every change,
    // and a text field taking the keyboard there is told to them too.
    QObject::connect(m_io.get(), &ScreenIO::changes, m_engine.get(),
                     [engine] { startDetached(refreshScreen(engine), kScreenWiringTag); });
    QObject::connect(m_io.get(), &ScreenIO::fieldFocus, m_engine.get(), [engine](bool focused) {
        if (engine)
            engine->sayTyping(focused);
    });
    // The word and the opener must match those given to the peers above, since both ways of
    // connecting serve the same kind of socket.
    LinkEngineJoints<VelkCamera>::answerDialBacks(*m_engine, hub, kScreenWord, &openScreen, kScreenWiringTag);
    LinkEngineJoints<VelkCamera>::loadLater(*m_engine, hub, m_name, kScreenWiringTag);
}

// The body runs before any member is destroyed, so the taker is emptied while the engine its
// sockets go to is still whole.
ScreenEngineParts::~ScreenEngineParts() {
    // The servers outlive the engine: they refuse screen sockets again from now on.
    m_sockets->remove();
}

// The taker hands sockets straight to the engine, so this can be called only on fully built parts.
void ScreenEngineParts::takeSockets() { LinkEngineJoints<VelkCamera>::takeSockets(*m_sockets, *m_engine, m_hub); }

} // namespace parvolan
