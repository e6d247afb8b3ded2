/*
 * Adapts a connected client to the callbacks that the thumbnail cache and the stream registry use.
 * Each callback holds a weak pointer and locks it when called, so the client lives through a
 * running request but not because of a stored callback. Once the client is gone, pictures come
 * back empty, reads throw and the device reports itself closed.
 */
#include "app/services/peer/features/files/remote_file_feeds.h"

#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

namespace {

using WeakClient = std::weak_ptr<SecurePeerClient>;

Task<std::optional<QByteArray>> fetchPicture(WeakClient weak, QString path) {
    // The locked pointer stays in the coroutine's frame and keeps the client alive across the
    // await.
    const std::shared_ptr<SecurePeerClient> client = weak.lock();
    if (!client)
        co_return std::nullopt;
    std::optional<QByteArray> picture = co_await remoteThumbnail(client, path);
    co_return picture;
}

Task<RemoteRange> readRange(WeakClient weak, QString path, qint64 first, std::optional<qint64> last) {
    const std::shared_ptr<SecurePeerClient> client = weak.lock();
    if (!client)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    RemoteRangeReply reply;
    try {
        reply = co_await openRemoteRange(client, path, first, last);
    } catch (const PeerRequestException& e) {
        // The device's refusal names no size; the proxy answers with the one it knows.
        if (e.status() == 416)
            throw RangeNotSatisfiable(-1);
        throw;
    }
    co_return RemoteRange{reply.first, reply.last, reply.total, reply.next};
}

} // namespace

RemoteThumbSource thumbSourceOf(const std::shared_ptr<SecurePeerClient>& client) {
    RemoteThumbSource source;
    source.peerId = client->peerId().value_or(QString());
    source.fingerprint = client->fingerprint();
    // Binding the weak pointer leaves the path as the one argument the caller gives.
    source.fetch = std::bind_front(&fetchPicture, WeakClient(client));
    return source;
}

RemoteStreamDevice streamDeviceOf(const std::shared_ptr<SecurePeerClient>& client) {
    const WeakClient weak = client;
    RemoteStreamDevice device;
    device.client = client.get();
    device.peerId = client->peerId().value_or(QString());
    device.fingerprint = client->fingerprint();
    device.read = std::bind_front(&readRange, weak);
    device.isClosed = [weak] {
        const auto held = weak.lock();
        return !held || held->closed();
    };
    device.whenClosed = [weak](std::function<void()> ended) {
        const auto held = weak.lock();
        if (!held) {
            // The closing signal can no longer come, so the caller is told at once.
            ended();
            return;
        }
        // Single shot: the connection is undone after its first call.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(held.get(), &SecurePeerClient::closing, held.get(), [connection, ended] {
            QObject::disconnect(*connection);
            ended();
        });
    };
    return device;
}

} // namespace parvolan
