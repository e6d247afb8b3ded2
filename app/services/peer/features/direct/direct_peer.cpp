/*
 * Adapts a SecurePeerClient to the DirectPeer interface by forwarding each call to it. The adapter
 * holds nothing but the shared client, so its answers are as current as the client's own. Views
 * come from directPeerOf, which directPeersOf applies to a whole list.
 */
#include "app/services/peer/features/direct/direct_peer.h"

#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

namespace {

class ClientDirectPeer : public DirectPeer {
public:
    explicit ClientDirectPeer(std::shared_ptr<SecurePeerClient> client)
        : m_client(std::move(client)) {}

    // The client's address rather than the adapter's: wrapping one client twice gives two objects
    // with the same identity.
    const void* identity() const override { return m_client.get(); }
    bool closed() const override { return m_client->closed(); }
    bool hasCableRoad() const override { return m_client->cableRoad().has_value(); }
    bool hasDirectRoad() const override { return m_client->directRoad().has_value(); }
    bool announces(const QString& word) const override { return m_client->peerFeatures().contains(word); }
    std::optional<QString> platform() const override { return m_client->peerPlatform(); }
    std::optional<QString> deviceId() const override { return m_client->peerId(); }
    qint64 bytesLeft() const override { return m_client->bytesLeft(); }
    qint64 pullBytesLeft() const override { return m_client->pullBytesLeft(); }
    Task<QJsonObject> direct(QString action, QJsonObject extra, std::chrono::milliseconds limit) override {
        // Replaces an "action" already in `extra`, so the argument wins.
        extra.insert(QStringLiteral("action"), action);
        return m_client->post(QStringLiteral("/direct"), std::move(extra), limit);
    }
    void useDirect(std::optional<QString> host) override { m_client->useDirect(std::move(host)); }
    void holdRoads(std::chrono::milliseconds limit) override { m_client->holdRoads(limit); }
    void releaseRoads() override { m_client->releaseRoads(); }

private:
    // Never null, because directPeerOf wraps no null client; the methods above rely on that and
    // dereference it unchecked. Sharing ownership keeps the client alive as long as its view.
    std::shared_ptr<SecurePeerClient> m_client;
};

} // namespace

std::shared_ptr<DirectPeer> directPeerOf(std::shared_ptr<SecurePeerClient> client) {
    return client ? std::make_shared<ClientDirectPeer>(std::move(client)) : nullptr;
}

QList<std::shared_ptr<DirectPeer>> directPeersOf(const QList<std::shared_ptr<SecurePeerClient>>& clients) {
    QList<std::shared_ptr<DirectPeer>> peers;
    peers.reserve(clients.size());
    for (const std::shared_ptr<SecurePeerClient>& client : clients) {
        // Null clients are skipped, so the result can be shorter than `clients` and its indexes
        // need not match.
        if (client)
            peers.append(directPeerOf(client));
    }
    return peers;
}

} // namespace parvolan
