#pragma once

#include "app/services/peer/common/message_channel.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/server/peer_feature.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

class PeerEventQueue;
class PeerServerState;

using PeerChannelHandler =
    std::function<void(QString token, PeerSession session, std::shared_ptr<MessageChannel> channel)>;

// Who takes the channels of one socket row. The service behind the row installs its handler
// when it is ready, which may be after the servers were made: one taker serves every server the
// hub makes. While none is installed the row refuses its sockets.
class PeerChannelTaker {
public:
    void install(PeerChannelHandler handler) { m_handler = std::move(handler); }
    void remove() { m_handler = nullptr; }
    const PeerChannelHandler& handler() const { return m_handler; }

private:
    PeerChannelHandler m_handler;
};

// A web socket another device opened on a socket row: who opened it, the upgrade request's
// query, and the socket, pinging on the row's period.
struct PeerSocket {
    QString token;
    PeerSession session;
    QUrlQuery query;
    std::shared_ptr<MessageChannel> channel;
};

// What a socket row says of itself.
struct PeerSocketRow {
    QString path;    // "/camera"
    QString word;    // the feature word the row stands behind ("camera")
    QString refusal; // the 404 sentence while nothing takes the row's sockets
};

// The row of a web socket upgrade on `row.path` for any session. While `taker` holds no handler
// it answers 404 {"error": refusal}; otherwise it accepts the socket, pinging every `ping`, and
// hands it to `onSocket`, unless the handler or the session went while the handshake ran (the
// socket then closes). The row needs no feature word: it answers its refusal whatever is announced.
PeerRouteRow upgradeRow(std::weak_ptr<PeerServerState> server, PeerSocketRow row,
                        std::shared_ptr<const PeerChannelTaker> taker, std::chrono::milliseconds ping,
                        std::function<void(PeerSocket socket)> onSocket);

struct PeerSocketDeps {
    std::weak_ptr<PeerServerState> server;
    // Who takes the row's channels; null: nobody ever does.
    std::shared_ptr<const PeerChannelTaker> taker;
    // Where a dial-back request waits for a device that joined here; null: none can be made.
    std::shared_ptr<PeerEventQueue> events;
    std::chrono::milliseconds pingPeriod{5'000};
};

// A feature of one socket row (sound, camera, screen, notices): the row, its word, and the
// channels it opened, which end with their session and with the server. Its word is announced
// when the feature joins a server while something takes its channels, never otherwise.
class PeerSocketFeature : public PeerFeature, public std::enable_shared_from_this<PeerSocketFeature> {
public:
    using Deps = PeerSocketDeps;

    // A device may be asked to dial back this many events ahead of its poll, at most.
    static constexpr int kDialQueueLimit = 4;

    PeerSocketFeature(PeerSocketRow row, Deps deps);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override;
    void sessionEnded(const QString& token) override;
    void stop() override;

protected:
    // A socket the row accepted: tracks it under its session and hands it to the taker.
    virtual void take(PeerSocket socket);
    // Hands `channel` to whoever takes the row's channels now, tracked under `token`.
    void hand(const QString& token, const PeerSession& session, std::shared_ptr<MessageChannel> channel);
    // Asks the device of the session under `token` to open this row's socket back to this
    // device; false when it cannot be asked (no such session, a device without the row's word,
    // no queue, or too many events waiting already). A request already waiting counts as made.
    bool queueDialBack(const QString& token);
    // The session under `token` ended, or the server stopped: close what it opened.
    virtual void closeAll(const QString& token);

    const Deps& deps() const { return m_deps; }

private:
    const PeerSocketRow m_row;
    const Deps m_deps;
    // Every open channel by the session it was opened under, so that a session that ends
    // takes its streams with it.
    QHash<QString, QList<std::weak_ptr<MessageChannel>>> m_open;
};

} // namespace parvolan
