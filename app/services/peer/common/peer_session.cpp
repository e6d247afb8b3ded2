/*
 * Translates permissions to and from their wire words and builds a session from what pairing
 * settled. Reading is strict, so other text or another letter case gives nothing, while writing
 * yields "read" for whatever is not edit.
 */
#include "app/services/peer/common/peer_session.h"

namespace parvolan {

QString peerPermissionWord(PeerPermission permission) {
    return permission == PeerPermission::edit ? QStringLiteral("edit") : QStringLiteral("read");
}

std::optional<PeerPermission> peerPermissionFromWord(const QString& word) {
    if (word == QLatin1String("read"))
        return PeerPermission::read;
    if (word == QLatin1String("edit"))
        return PeerPermission::edit;
    return std::nullopt;
}

// The one `now` fills both times, so a new session starts with lastRequest equal to lastSeen.
PeerSession::PeerSession(QString name, PeerPermission permission, QString address, std::optional<QString> deviceId,
                         QSet<QString> features, std::optional<QStringList> scope,
                         std::optional<QStringList> realScope, std::optional<QString> platform, QDateTime now)
    : name(std::move(name))
    , permission(permission)
    , deviceId(std::move(deviceId))
    , address(std::move(address))
    , platform(std::move(platform))
    , features(std::move(features))
    , lastRequest(now)
    , scope(std::move(scope))
    , realScope(std::move(realScope))
    , lastSeen(now) {}

} // namespace parvolan
