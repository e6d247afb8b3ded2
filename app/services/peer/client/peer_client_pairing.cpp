// The client's side of pairing: the commit-then-reveal exchange of a nearby pairing, the
// pairing request itself, and the ways out (cancel, leave).

#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/core/async/task.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_features.h"

#include <QJsonArray>

namespace parvolan {

namespace {

using std::chrono::milliseconds;

const milliseconds kCommitLimit{15'000};
const milliseconds kPairLimit{240'000};
const milliseconds kGoodbyeLimit{3'000};
const QString kCommitPath = QStringLiteral("/pair-commit");
const QString kPairPath = QStringLiteral("/pair");
const QString kCancelPath = QStringLiteral("/pair-cancel");
const QString kByePath = QStringLiteral("/bye");

} // namespace

QString SecurePeerClient::sas() const {
    if (m_nonce.isEmpty() || m_serverNonce.isEmpty())
        return {};
    return peerSasCode(m_fingerprint, m_serverNonce, m_nonce);
}

Task<QString> SecurePeerClient::exchange() {
    if (m_nonce.isEmpty())
        co_return QString();
    if (!m_exchanging) {
        // The first call runs the exchange; every later one shares its outcome, a failure too.
        m_exchanging.emplace();
        toolkit::Completer<QString> outcome = *m_exchanging;
        QPointer<SecurePeerClient> self(this);
        try {
            const QJsonObject body{{QStringLiteral("commit"), peerSasCommit(m_nonce)},
                                   {QStringLiteral("ask"), m_askId}};
            const QJsonObject answer = co_await post(kCommitPath, body, kCommitLimit);
            const QString nonce = answer.value(QStringLiteral("nonce")).toString();
            if (!isLowerHex(nonce, 64))
                throw PeerFormatException(QStringLiteral("That nearby device sent a bad answer"));
            if (self) {
                m_serverNonce = nonce;
                outcome.complete(sas());
            } else {
                outcome.completeError(std::make_exception_ptr(PeerAccessException(kEnded)));
            }
        } catch (...) {
            outcome.completeError(std::current_exception());
        }
    }
    const toolkit::Completer<QString> shared = *m_exchanging;
    QString code = co_await shared;
    co_return code;
}

Task<void> SecurePeerClient::pair(QString name, QString deviceId, std::optional<QString> back, bool quiet) {
    QPointer<SecurePeerClient> self(this);
    co_await exchange();
    if (!self)
        throw PeerAccessException(kEnded);
    QJsonObject body;
    if (m_nonce.isEmpty())
        body.insert(QStringLiteral("code"), m_code);
    else
        body.insert(QStringLiteral("nearby"), m_nonce);
    body.insert(QStringLiteral("ask"), m_askId);
    body.insert(QStringLiteral("name"), name);
    if (back)
        body.insert(QStringLiteral("back"), *back);
    body.insert(QStringLiteral("id"), deviceId);
    body.insert(QStringLiteral("platform"), kPeerPlatform);
    body.insert(QStringLiteral("features"), QJsonArray::fromStringList(kPeerFeatures));
    if (quiet)
        body.insert(QStringLiteral("quiet"), true);

    const QJsonObject answer = co_await post(kPairPath, body, kPairLimit);
    if (!self)
        throw PeerAccessException(kEnded);
    const QJsonValue token = answer.value(QStringLiteral("token"));
    if (!token.isString())
        throw std::runtime_error("The pairing answer carries no session token");
    m_token = token.toString();
    const QString id = answer.value(QStringLiteral("id")).toString();
    m_peerId = isLowerHex(id, 32) ? std::optional<QString>(id) : std::nullopt;
    m_peerPlatform = peerPlatformOf(answer.value(QStringLiteral("platform")));
    m_peerFeatures = peerFeaturesOf(answer.value(QStringLiteral("features")));
    m_permission = answer.value(QStringLiteral("permission")).toString() == QLatin1String("edit")
                       ? PeerPermission::edit
                       : PeerPermission::read;
    const QJsonValue scope = answer.value(QStringLiteral("scope"));
    if (scope.isArray()) {
        QStringList paths;
        for (const QJsonValue& item : scope.toArray())
            paths.append(item.toVariant().toString());
        m_peerScope = paths;
    } else {
        m_peerScope.reset();
    }
}

Task<void> SecurePeerClient::cancelPairing() {
    if (m_closed)
        co_return;
    QPointer<SecurePeerClient> self(this);
    try {
        const QJsonObject body{{QStringLiteral("ask"), m_askId}};
        co_await post(kCancelPath, body, kGoodbyeLimit);
    } catch (...) {
        // The other side forgets the question by itself; nothing to tell anyone.
    }
    if (self)
        close();
}

Task<void> SecurePeerClient::leave() {
    if (m_closed)
        co_return;
    QPointer<SecurePeerClient> self(this);
    if (!m_token.isEmpty()) {
        try {
            const QJsonObject nothing;
            co_await post(kByePath, nothing, kGoodbyeLimit);
        } catch (...) {
            // The session ends on its own when it stays idle.
        }
    }
    if (self)
        close();
}

} // namespace parvolan
