/*
 * Assembles the camera engine from its device channels, its links to other devices and the
 * settings, and joins it to the hub. The constructor leaves the servers' sockets alone until
 * takeSockets connects them to the engine; the destructor disconnects them before anything is torn
 * down.
 */
#include "app/main/camera_engine_wiring.h"
#include "app/main/hub_link_peers.h"
#include "app/main/link_engine_joints.h"
#include "app/main/screen_engine_wiring.h"

#include "app/core/host/platform_channels.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"

namespace parvolan {

namespace {

const QString kCameraWiringTag = QStringLiteral("Camera engine");
const QString kCameraWord = QStringLiteral("camera");

// The client is taken by value, so the coroutine's frame keeps it alive until the channel is open.
Task<std::shared_ptr<MessageChannel>> openCamera(std::shared_ptr<SecurePeerClient> client) {
    std::shared_ptr<MessageChannel> channel = co_await client->openCamera();
    co_return channel;
}

} // namespace

CameraEngineParts::CameraEngineParts(DeviceHub& hub, SettingsStore& settings, KnownDevices& known,
                                     std::shared_ptr<OwnerDesk> owner, std::shared_ptr<PeerChannelTaker> sockets,
                                     DialBack dialBack, CameraViews& views)
    : m_hub(hub), m_sockets(std::move(sockets)), m_io(std::make_unique<NativeCameraIO>(PlatformChannels::messenger(), views)),
      m_peers(std::make_unique<HubLinkPeers>(hub, kCameraWord, &openCamera, kCameraWiringTag, std::move(dialBack))) {
    // The engine gets plain pointers to m_io and m_peers, so both are made first and must outlive
    // it.
    VelkCamera::Deps deps;
    deps.io = m_io.get();
    deps.peers = m_peers.get();
    deps.store = &settings;
    KnownDevices* const identity = &known;
    // Asked at each call; while there is no id yet, the answer is an empty string.
    deps.selfId = [identity] { return identity->selfId().value_or(QString()); };
    // Captures the holder m_name, not its text, so a name put there later is what the engine
    // reads.
    deps.selfName = [name = m_name] { return *name; };
    deps.kind = kCameraWord;
    m_engine = std::make_unique<VelkCamera>(std::move(deps));
    m_engine->setAsker([owner](CameraAsk ask) { return askPictureOwner(owner, kCameraQuestion, std::move(ask)); });
    m_actions = std::make_unique<CameraActions>(*m_engine, *m_io);
    LinkEngineJoints<VelkCamera>::answerDialBacks(*m_engine, hub, kCameraWord, &openCamera, kCameraWiringTag);
    LinkEngineJoints<VelkCamera>::loadLater(*m_engine, hub, m_name, kCameraWiringTag);
}

CameraEngineParts::~CameraEngineParts() {
    // The servers outlive the engine: they refuse camera sockets again from now on.
    m_sockets->remove();
    // The actions were built on the engine and m_io, so they go before either.
    m_actions.reset();
}

void CameraEngineParts::takeSockets() { LinkEngineJoints<VelkCamera>::takeSockets(*m_sockets, *m_engine, m_hub); }

} // namespace parvolan
