// The client's side of pairing: the commit-then-reveal exchange of a nearby pairing, the
// pairing request itself, and the ways out (cancel, leave).

#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/core/async/task.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/client/secure_peer_client_state.h"
#include "app/services/peer/common/peer_words.h"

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
const QString kPeerClientPairingTag = QStringLiteral("SecurePeerClient");

} // namespace

// Empty until both nonces are known, so a pairing without a nonce of its own has no code to show.
// The code depends on the fingerprint as well as on both nonces.
QString SecurePeerClientState::sas() const {
    if (nonce.isEmpty() || serverNonce.isEmpty())
        return {};
    return peerSasCode(fingerprint, serverNonce, nonce);
}

// Sends only a commitment to this side's nonce and gets the other side's nonce back; the nonce
// itself goes out later, in pair(). Without a nonce there is nothing to exchange and the result is
// an empty string.
Task<QString> SecurePeerClientState::exchange(Pointer state) {
    if (state->nonce.isEmpty())
        co_return QString();
    if (!state->exchanging) {
        // The first call runs the exchange; every later one shares its outcome, a failure too.
        state->exchanging.emplace();
        // This copy stands for the same outcome as the stored completer, so completing it wakes
        // callers that wait on copies of their own.
        toolkit::Completer<QString> outcome = *state->exchanging;
        try {
            const QJsonObject body{{QStringLiteral("commit"), peerSasCommit(state->nonce)},
                                   {QStringLiteral("ask"), state->askId}};
            const QJsonObject answer = co_await post(state, kCommitPath, body, kCommitLimit);
            const QString nonce = answer.value(QStringLiteral("nonce")).toString();
            // A missing or non-string value becomes an empty string in toString(), so it fails
            // this test too.
            if (!isLowerHex(nonce, 64))
                throw PeerFormatException(QStringLiteral("That nearby device sent a bad answer"));
            // The client may have been dropped during the post. The nonce is then not stored, and
            // the waiting callers get the ended error.
            if (state->dropped)
                throw PeerAccessException(PeerAccessException::Reason::ended);
            state->serverNonce = nonce;
            outcome.complete(state->sas());
        } catch (...) {
            // Every caller of the exchange hears this failure; the line is for the log alone.
            LoggingService::debug(QStringLiteral("The pairing exchange failed: ") +
                                      LogError(std::current_exception()).text,
                                  kPeerClientPairingTag);
            outcome.completeError(std::current_exception());
        }
    }
    // The call that ran the exchange comes through here as well, with the outcome already set, so
    // it returns or throws just as the others do.
    const toolkit::Completer<QString> shared = *state->exchanging;
    QString code = co_await shared;
    co_return code;
}

// Finishes the exchange first, then sends the pairing request with a limit of four minutes.
// Dropped is tested after each wait, so an answer that comes too late changes nothing in the
// state.
Task<void> SecurePeerClientState::pair(Pointer state, QString name, QString deviceId, std::optional<QString> back,
                                       bool quiet) {
    co_await exchange(state);
    if (state->dropped)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    QJsonObject body;
    // This is the reveal: the nonce committed to earlier now goes out in the open. A pairing
    // without a nonce sends its code instead.
    if (state->nonce.isEmpty())
        body.insert(QStringLiteral("code"), state->code);
    else
        body.insert(QStringLiteral("nearby"), state->nonce);
    body.insert(QStringLiteral("ask"), state->askId);
    body.insert(QStringLiteral("name"), name);
    if (back)
        body.insert(QStringLiteral("back"), *back);
    body.insert(QStringLiteral("id"), deviceId);
    body.insert(QStringLiteral("platform"), kPeerPlatform);
    body.insert(QStringLiteral("features"), QJsonArray::fromStringList(state->options.words ? state->options.words->list() : QStringList()));
    if (quiet)
        body.insert(QStringLiteral("quiet"), true);

    const QJsonObject answer = co_await post(state, kPairPath, body, kPairLimit);
    if (state->dropped)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    const QJsonValue token = answer.value(QStringLiteral("token"));
    // Tested before anything from the answer is stored, so an answer without a token leaves the
    // earlier token and peer facts as they were.
    if (!token.isString())
        throw std::runtime_error("The pairing answer carries no session token");
    state->token = token.toString();
    const QString id = answer.value(QStringLiteral("id")).toString();
    // An id of any other shape counts as none; resumeDeviceOf() then names the device by its
    // certificate fingerprint.
    state->peerId = isLowerHex(id, 32) ? std::optional<QString>(id) : std::nullopt;
    state->peerPlatform = peerPlatformOf(answer.value(QStringLiteral("platform")));
    state->peerFeatures = peerFeaturesOf(answer.value(QStringLiteral("features")));
    // Anything but the exact word "edit", a missing value included, gives the lesser permission.
    state->permission = answer.value(QStringLiteral("permission")).toString() == QLatin1String("edit")
                            ? PeerPermission::edit
                            : PeerPermission::read;
    const QJsonValue scope = answer.value(QStringLiteral("scope"));
    // An empty array is kept as an empty list, while a missing or different value clears the
    // scope, so callers of peerScope() can tell the two apart.
    if (scope.isArray()) {
        QStringList paths;
        for (const QJsonValue& item : scope.toArray())
            paths.append(item.toVariant().toString());
        state->peerScope = paths;
    } else {
        state->peerScope.reset();
    }
}

// Withdraws the question under the same ask id that the commit and the pairing request carry, then
// closes the client whether or not the request got through. On a closed client it does nothing.
Task<void> SecurePeerClientState::cancelPairing(Pointer state) {
    if (state->closed)
        co_return;
    try {
        const QJsonObject body{{QStringLiteral("ask"), state->askId}};
        co_await post(state, kCancelPath, body, kGoodbyeLimit);
    } catch (...) {
        // The other side forgets the question by itself; nothing to tell anyone.
        LoggingService::debug(QStringLiteral("The pairing question could not be withdrawn: ") +
                                  LogError(std::current_exception()).text,
                              kPeerClientPairingTag);
    }
    state->close();
}

Task<void> SecurePeerClientState::leave(Pointer state) {
    if (state->closed)
        co_return;
    // Without a token no session was opened, so there is no goodbye to send and only the close
    // remains.
    if (!state->token.isEmpty()) {
        try {
            const QJsonObject nothing;
            co_await post(state, kByePath, nothing, kGoodbyeLimit);
        } catch (...) {
            // The session ends on its own when it stays idle.
            LoggingService::debug(QStringLiteral("The goodbye did not reach the other device: ") +
                                      LogError(std::current_exception()).text,
                                  kPeerClientPairingTag);
        }
    }
    state->close();
}

const QString& SecurePeerClient::serverNonce() const { return m_state->serverNonce; }
const std::optional<QString>& SecurePeerClient::peerId() const { return m_state->peerId; }
const std::optional<QString>& SecurePeerClient::peerPlatform() const { return m_state->peerPlatform; }
const std::optional<QStringList>& SecurePeerClient::peerScope() const { return m_state->peerScope; }
QString SecurePeerClient::sas() const { return m_state->sas(); }

// The task gets the state pointer and not this object, so it does not touch the client object
// after the call.
Task<QString> SecurePeerClient::exchange() {
    return SecurePeerClientState::exchange(m_state);
}

Task<void> SecurePeerClient::pair(QString name, QString deviceId, std::optional<QString> back, bool quiet) {
    return SecurePeerClientState::pair(m_state, std::move(name), std::move(deviceId), std::move(back), quiet);
}

Task<void> SecurePeerClient::cancelPairing() {
    return SecurePeerClientState::cancelPairing(m_state);
}

Task<void> SecurePeerClient::leave() {
    return SecurePeerClientState::leave(m_state);
}

} // namespace parvolan
