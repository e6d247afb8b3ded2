/*
 * Lists the connected devices that can take a cast as targets, and finds the client behind a
 * chosen target again. Both directions build the id from the same prefix and the row's key, so the
 * two must change together.
 */
#include "app/services/peer/features/cast/own_cast_targets.h"

#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

namespace {

// A row with the key "abc" becomes the target "pv:abc".
const QString kOwnPrefix = QStringLiteral("pv:");

// The client's host as an address: an IPv6 literal loses its brackets.
std::optional<QHostAddress> hostOf(const SecurePeerClient& client) {
    QString host = client.base().host();
    // "[::1]" becomes "::1", while a bracketed "v" form keeps its brackets and fails to parse
    // below. Names are not resolved here, so they give no address either.
    if (host.startsWith(QLatin1Char('[')) && !host.mid(1).startsWith(QLatin1Char('v')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return std::nullopt;
    const QHostAddress address(host);
    return address.isNull() ? std::nullopt : std::optional<QHostAddress>(address);
}

} // namespace

QList<CastTarget> castTargetsOf(const QList<ConnectedDevice>& devices) {
    QList<CastTarget> targets;
    for (const ConnectedDevice& row : devices) {
        if (!row.client || !row.client->peerFeatures().contains(QStringLiteral("cast")))
            continue;
        CastTarget target;
        target.id = kOwnPrefix + row.key;
        target.name = row.name;
        target.kind = CastKind::parvolan;
        target.model = row.isComputer() ? QStringLiteral("Computer") : QStringLiteral("Phone");
        target.host = hostOf(*row.client);
        target.port = 0;
        target.pictures = target.sound = target.splits = true;
        targets.append(target);
    }
    return targets;
}

// Null for an unknown id and also for a row without a client, so callers must test the result.
std::shared_ptr<SecurePeerClient> castClientIn(const QList<ConnectedDevice>& devices, const QString& targetId) {
    for (const ConnectedDevice& row : devices) {
        if (kOwnPrefix + row.key == targetId)
            return row.client;
    }
    return nullptr;
}

} // namespace parvolan
