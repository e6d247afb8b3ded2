#pragma once

#include "app/services/peer/common/bonded_channel.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/server/peer_feature.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

class PeerServerState;
class SecurePeerService;
class ViewerEventsFeature;

// Who takes the sockets other devices open to this one, one hook per kind of stream. The
// services that own sound, camera, screens and mirrored notifications install theirs; a kind
// without a hook is refused. One set is shared by every server the hub makes.
struct PeerSocketHooks {
    using Hook = std::function<void(QString token, PeerSession session, std::shared_ptr<MessageChannel> channel)>;
    Hook sound;
    Hook camera;
    Hook screen;
    Hook notify;
};

struct PeerSocketsOptions {
    std::chrono::milliseconds pingPeriod{5'000};
    // A bonded sound channel waits this long for a road to come back after its last one went.
    std::chrono::milliseconds bondLinger{10'000};
    // The waits of bonded channels; empty: the event loop's timers.
    OneShotStarter startShot;
};

// The web sockets other devices open on this device's peer server ("/audio", "/camera",
// "/screen", "/notify"), the bonded sound channels they join, and the dial-back requests this
// device leaves for a device it cannot call itself.
class PeerSocketsFeature : public PeerFeature, public std::enable_shared_from_this<PeerSocketsFeature> {
public:
    using Options = PeerSocketsOptions;
    enum class Kind { sound, camera, screen, notify };

    PeerSocketsFeature(std::weak_ptr<PeerServerState> server, std::shared_ptr<ViewerEventsFeature> events,
                       std::shared_ptr<PeerSocketHooks> hooks, Options options = {});

    // Asks the device of the session under `token` to open a socket of this kind back to this
    // device; false when it cannot be asked (no such session, a device without the kind, or
    // too many requests waiting already). A request already waiting counts as made.
    bool queueAudioDial(const QString& token) { return queueDial(token, QStringLiteral("audio")); }
    bool queueCameraDial(const QString& token) { return queueDial(token, QStringLiteral("camera")); }
    bool queueScreenDial(const QString& token) { return queueDial(token, QStringLiteral("screen")); }

    // How many bonded sound channels are open.
    int bonds() const { return int(m_bonds.size()); }

    QList<PeerRouteRow> routes() override;
    void sessionEnded(const QString& token) override;
    void stop() override;

private:
    bool queueDial(const QString& token, const QString& kind);
    static Task<void> serve(std::shared_ptr<PeerSocketsFeature> self, PeerCall call, Kind kind);
    const PeerSocketHooks::Hook& hookOf(Kind kind) const;
    void track(const QString& token, const std::shared_ptr<MessageChannel>& channel);
    void closeAll(const QString& token);

    std::weak_ptr<PeerServerState> m_server;
    std::shared_ptr<ViewerEventsFeature> m_events;
    std::shared_ptr<PeerSocketHooks> m_hooks;
    Options m_options;
    // "<token>:<bond id>" -> the open bonded channel of that bond.
    QHash<QString, std::shared_ptr<BondedChannel>> m_bonds;
    // Every open channel by the session it was opened under, so that a session that ends
    // takes its streams with it.
    QHash<QString, QList<std::weak_ptr<MessageChannel>>> m_open;
};

} // namespace parvolan
