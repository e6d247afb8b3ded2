#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// What a paired device may do: read lets it list, search, fetch and preview; edit adds every
// write operation.
enum class PeerPermission { read, edit };

// "read" or "edit", the words the wire uses.
QString peerPermissionWord(PeerPermission permission);
std::optional<PeerPermission> peerPermissionFromWord(const QString& word);

// The owner's answer to a pairing request.
struct PeerGrant {
    PeerPermission permission = PeerPermission::read;
    std::optional<QStringList> scope{}; // absolute paths under the storage root; none = the whole device
    // The owner chose to always allow this device; carried unread to the hub.
    bool always = false;
    std::optional<QSet<QString>> uses{};
};

// One paired device's standing on this device's peer server, kept under its bearer token.
struct PeerSession {
    PeerSession() = default;
    // A session as pairing makes it: last seen and last request now.
    PeerSession(QString name, PeerPermission permission, QString address, std::optional<QString> deviceId,
                QSet<QString> features, std::optional<QStringList> scope = std::nullopt,
                std::optional<QStringList> realScope = std::nullopt,
                std::optional<QString> platform = std::nullopt, QDateTime now = QDateTime::currentDateTimeUtc());

    QString name;
    PeerPermission permission = PeerPermission::read;
    std::optional<QString> deviceId;
    QString address = QStringLiteral("unknown");
    std::optional<QString> platform;
    QSet<QString> features;
    bool inboxWaiting = false;
    bool filesAlways = false;
    QList<QDateTime> offerTimes;
    // The last request of any kind (the hub's away watch reads it).
    QDateTime lastRequest;
    // Checked scope paths and the same paths with links resolved; both none for the whole device.
    std::optional<QStringList> scope;
    std::optional<QStringList> realScope;
    // Files handed to this device to fetch; "/file" reads them without the scope check.
    QSet<QString> handedFiles;
    // The last sign of life; a session idle past the limit ends.
    QDateTime lastSeen;
    QList<QDateTime> previewTimes;
};

} // namespace parvolan

#include <QHash>

#include "toolkit/completer.h"

namespace parvolan {

// The pairing question put to the owner.
struct PeerRequest {
    QString name;
    QString address;
    std::optional<QString> code; // the short check code of a nearby pairing ("123 456")
    std::optional<QString> deviceId;
    bool quiet = false;
    bool offersBack = false;
    // Completes when the pairing is given up.
    toolkit::Completer<void> abandoned;
};

// The sessions of a peer server by token, in the order they were made.
class PeerSessions {
public:
    PeerSession* find(const QString& token) {
        auto it = m_byToken.find(token);
        return it == m_byToken.end() ? nullptr : &it.value();
    }
    const PeerSession* find(const QString& token) const {
        auto it = m_byToken.constFind(token);
        return it == m_byToken.constEnd() ? nullptr : &it.value();
    }
    bool contains(const QString& token) const { return m_byToken.contains(token); }
    void insert(const QString& token, PeerSession session) {
        if (!m_byToken.contains(token))
            m_order.append(token);
        m_byToken.insert(token, std::move(session));
    }
    bool remove(const QString& token) {
        if (!m_byToken.remove(token))
            return false;
        m_order.removeOne(token);
        return true;
    }
    void clear() {
        m_byToken.clear();
        m_order.clear();
    }
    const QStringList& tokens() const { return m_order; }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }

private:
    QHash<QString, PeerSession> m_byToken;
    QStringList m_order;
};

} // namespace parvolan
