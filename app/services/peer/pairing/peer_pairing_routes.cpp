// The pairing routes of the peer server: "/pair-commit" (the first half of a nearby pairing's
// commit-then-reveal exchange), "/pair" (code, invite and nearby pairing) and "/pair-cancel".
// None of them needs a session; each is rate-limited per address instead.

#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include "app/core/http/http_message.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <QJsonArray>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace parvolan {

namespace {

const QString kTryLater = QStringLiteral("Try again later");
const QString kExpired = QStringLiteral("Pairing expired or invalid");
const QString kNotApproved = QStringLiteral("Owner did not approve access");
const QString kNotVisible = QStringLiteral("This phone is not visible nearby");
const QString kSameId = QStringLiteral("Both devices have the same Parvolan id");
const QString kAsksFirst = QStringLiteral("This device asks its owner first");

constexpr qint64 kWindowMs = 60'000;
constexpr qint64 kNearbyAskLifeSeconds = 60;
constexpr qint64 kRefusalPauseSeconds = 120;
constexpr int kPairLimitPerAddress = 5;
constexpr int kNameLimit = 80;
constexpr qsizetype kBackLinkLimit = 600;

QJsonObject refusal(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

bool pausedAfterRefusal(const QHash<QString, QDateTime>& refusedUntil, const QString& address, const QDateTime& now) {
    const auto until = refusedUntil.constFind(address);
    return until != refusedUntil.constEnd() && *until > now;
}

// A timer that may be dropped from inside its own action (the action resumes the request,
// which then ends): it is stopped at once and deleted once control is back in the event loop.
struct StopAndDeleteLater {
    void operator()(QTimer* timer) const {
        timer->stop();
        timer->deleteLater();
    }
};
using OneShot = std::unique_ptr<QTimer, StopAndDeleteLater>;

OneShot oneShot(std::chrono::milliseconds after, std::function<void()> action) {
    OneShot timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(action));
    timer->start(after);
    return timer;
}

bool isHex(const QJsonValue& value, int length) {
    return value.isString() && isLowerHex(value.toString(), length);
}

// The name the owner is shown and the session keeps. A missing name is no fault; a name of the
// wrong type is a broken client rather than bad input, so it fails as such.
QString deviceName(const QJsonObject& body) {
    const QJsonValue value = body.value(QStringLiteral("name"));
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("Other device");
    if (!value.isString())
        throw std::invalid_argument("The device name is not a text");
    const QString name = value.toString().trimmed();
    const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
    if (name.isEmpty() || name.size() > kNameLimit || control)
        throw PeerFormatException(QStringLiteral("Invalid device name"));
    return name;
}

enum class PairingKind { code, invite, nearby };

} // namespace

// What one "/pair" request has learned on its way through the steps.
struct SecurePeerService::PairingAttempt {
    QString address;
    QDateTime arrival;
    QJsonObject body;
    PairingKind kind = PairingKind::code;
    std::shared_ptr<PeerInvite> invite;
    std::optional<QString> sas;
    std::optional<QString> id;
    QString name;
    bool quiet = false;
    int generation = 0;
    std::optional<PeerGrant> grant;
    std::optional<QStringList> scope;
    std::optional<QStringList> realScope;
    // The owner's own answer was no (not a time-out or a cancel).
    bool refused = false;
};

// One question to the owner, shared by the waiting request, its deadline timer, the hook's
// answer and "/pair-cancel". Whichever settles `outcome` first wins; the rest change nothing.
struct SecurePeerService::OwnerQuestion {
    toolkit::Completer<std::optional<PeerGrant>> outcome;
    toolkit::Completer<void> abandoned;
    bool answered = false;

    void answer(const std::optional<PeerGrant>& grant) {
        if (outcome.isCompleted())
            return; // too late: the pairing was given up
        answered = true;
        outcome.complete(grant);
    }
    void fail(std::exception_ptr failure) { outcome.completeError(std::move(failure)); }
    // The outcome is settled before `abandoned` fires, so an answer the hook gives on hearing
    // of the give-up is dropped.
    void giveUp() {
        outcome.complete(std::nullopt);
        abandoned.complete();
    }
};

namespace {

// Runs apart from the request, so that a give-up never waits for the hook, and holds only
// what it was given, so that it outlives the server safely.
Task<void> putToOwner(std::function<Task<std::optional<PeerGrant>>(std::shared_ptr<PeerRequest>)> hook,
                             std::shared_ptr<PeerRequest> request,
                             std::function<void(std::optional<PeerGrant>, std::exception_ptr)> settle) {
    try {
        const std::optional<PeerGrant> grant = co_await hook(request);
        settle(grant, nullptr);
    } catch (...) {
        settle(std::nullopt, std::current_exception());
    }
}

} // namespace

void SecurePeerService::installPairingRoutes() {
    installRoute(QStringLiteral("/pair-commit"), [this](PeerCall call) { return nearbyCommit(call); });
    installRoute(QStringLiteral("/pair"), [this](PeerCall call) { return pair(call); });
    installRoute(QStringLiteral("/pair-cancel"), [this](PeerCall call) { return pairCancel(call); });
}

QString SecurePeerService::addressText(const QHostAddress& address) {
    if (address.isNull())
        return QStringLiteral("unknown");
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

bool SecurePeerService::admitCommit(const QString& address) {
    const QDateTime at = now();
    commitTries.removeIf([&](const auto& entry) { return entry.first.msecsTo(at) >= kWindowMs; });
    const auto fromHere = std::count_if(commitTries.begin(), commitTries.end(),
                                        [&](const auto& entry) { return entry.second == address; });
    if (commitTries.size() >= commitLimit || fromHere >= commitLimitPerAddress)
        return false;
    commitTries.append({at, address});
    return true;
}

bool SecurePeerService::admitPair(const QString& address) {
    const QDateTime at = now();
    // Old tries of every address go, so that addresses which stopped asking take no room.
    for (auto it = pairTries.begin(); it != pairTries.end();) {
        it->removeIf([&](const QDateTime& tried) { return tried.msecsTo(at) > kWindowMs; });
        it = it->isEmpty() ? pairTries.erase(it) : std::next(it);
    }
    QList<QDateTime>& tries = pairTries[address];
    if (tries.size() >= kPairLimitPerAddress)
        return false;
    tries.append(at);
    return true;
}

Task<void> SecurePeerService::nearbyCommit(PeerCall call) {
    const QString address = addressText(call.request->peerAddress());
    if (!nearbyVisible) {
        co_await json(call, 403, refusal(kNotVisible));
        co_return;
    }
    if (pausedAfterRefusal(refusedUntil, address, now())) {
        co_await json(call, 403, refusal(kNotApproved));
        co_return;
    }
    for (auto it = nearbyAsks.begin(); it != nearbyAsks.end();)
        it = it->expires < now() ? nearbyAsks.erase(it) : std::next(it);
    if (!admitCommit(address)) {
        co_await json(call, 429, refusal(kTryLater));
        co_return;
    }
    QPointer<SecurePeerService> self(this);
    const QJsonObject request = co_await body(call);
    if (!self)
        co_return;
    const QJsonValue commit = request.value(QStringLiteral("commit"));
    const QJsonValue ask = request.value(QStringLiteral("ask"));
    if (!isHex(commit, 64) || !isHex(ask, 32) || nearbyAsks.contains(ask.toString()))
        throw PeerFormatException(QStringLiteral("Invalid pairing request"));
    const QString nonce = secret();
    nearbyAsks.insert(ask.toString(), PeerNearbyAsk{commit.toString(), now().addSecs(kNearbyAskLifeSeconds), address, nonce});
    const QJsonObject answer{{QStringLiteral("nonce"), nonce}};
    co_await json(call, 200, answer);
}

Task<void> SecurePeerService::pairCancel(PeerCall call) {
    QPointer<SecurePeerService> self(this);
    const QJsonObject request = co_await body(call);
    if (!self)
        co_return;
    const QJsonValue ask = request.value(QStringLiteral("ask"));
    if (ask.isString()) {
        // The waiting pairing answers inside the give-up, before this route does.
        if (const std::function<void()> giveUp = askCancels.take(ask.toString()))
            giveUp();
        if (!self)
            co_return;
        nearbyAsks.remove(ask.toString());
    }
    const QJsonObject answer{{QStringLiteral("cancelled"), true}};
    co_await json(call, 200, answer);
}

Task<void> SecurePeerService::pair(PeerCall call) {
    auto attempt = std::make_shared<PairingAttempt>();
    attempt->address = addressText(call.request->peerAddress());
    attempt->arrival = now();
    if (!admitPair(attempt->address)) {
        co_await json(call, 429, refusal(kTryLater));
        co_return;
    }
    QPointer<SecurePeerService> self(this);
    attempt->body = co_await body(call);
    if (!self)
        co_return;
    std::optional<QString> refused = recognise(*attempt);
    if (!refused)
        refused = describe(*attempt);
    if (!refused && attempt->kind == PairingKind::invite) {
        const std::optional<QString> notReleased = co_await awaitRelease(attempt);
        refused = notReleased;
    } else if (!refused) {
        co_await askOwner(attempt);
    }
    if (!self)
        co_return;
    if (!refused)
        refused = finalRefusal(*attempt);
    if (refused) {
        co_await json(call, 403, refusal(*refused));
        co_return;
    }
    const QJsonObject answer = grantSession(*attempt);
    co_await json(call, 200, answer);
}

std::optional<QString> SecurePeerService::recognise(PairingAttempt& attempt) {
    const QJsonValue code = attempt.body.value(QStringLiteral("code"));
    // An invite is used up by its first presentation, whoever presents it.
    const std::shared_ptr<PeerInvite> invite = code.isString() ? invites.take(code.toString()) : nullptr;
    if (invite && now() <= invite->expires && invite->address == attempt.address) {
        attempt.kind = PairingKind::invite;
        attempt.invite = invite;
        return std::nullopt;
    }
    if (!attempt.body.contains(QStringLiteral("code")) && isHex(attempt.body.value(QStringLiteral("nearby")), 64)) {
        attempt.kind = PairingKind::nearby;
        return checkNearby(attempt);
    }
    attempt.kind = PairingKind::code;
    if (m_code.isEmpty() || code.toString() != m_code || now() > m_codeExpires)
        return kExpired;
    return std::nullopt;
}

std::optional<QString> SecurePeerService::checkNearby(PairingAttempt& attempt) {
    if (!nearbyVisible)
        return kNotVisible;
    if (pausedAfterRefusal(refusedUntil, attempt.address, now()))
        return kNotApproved;
    // Whatever the outcome, the ask is used up: a wrong reveal cannot be retried against it.
    const QString askId = attempt.body.value(QStringLiteral("ask")).toString();
    const auto found = nearbyAsks.constFind(askId);
    if (found == nearbyAsks.constEnd())
        return kExpired;
    const PeerNearbyAsk ask = *found;
    nearbyAsks.erase(found);
    const QString clientNonce = attempt.body.value(QStringLiteral("nearby")).toString();
    if (ask.address != attempt.address || ask.expires < now() || ask.commit != peerSasCommit(clientNonce))
        return kExpired;
    attempt.sas = peerSasCode(m_fingerprint, ask.nonce, clientNonce);
    return std::nullopt;
}

std::optional<QString> SecurePeerService::describe(PairingAttempt& attempt) {
    const QJsonValue id = attempt.body.value(QStringLiteral("id"));
    if (isHex(id, 32))
        attempt.id = id.toString();
    if (attempt.id && *attempt.id == m_deviceId)
        return kSameId;
    attempt.quiet = attempt.kind == PairingKind::nearby && attempt.body.value(QStringLiteral("quiet")) == QJsonValue(true);
    attempt.name = deviceName(attempt.body);
    attempt.generation = m_codeGeneration;
    return std::nullopt;
}

Task<std::optional<QString>> SecurePeerService::awaitRelease(std::shared_ptr<PairingAttempt> attempt) {
    const std::shared_ptr<PeerInvite> invite = attempt->invite;
    const QString code = attempt->body.value(QStringLiteral("code")).toString();
    invitesInUse.insert(code, invite);
    // Not released in time counts as refused; answering the release itself makes a later
    // release do nothing.
    OneShot timer = oneShot(m_options.inviteReleaseWait, [invite] { invite->release.complete(false); });
    QPointer<SecurePeerService> self(this);
    const bool released = co_await invite->release;
    timer.reset();
    if (!self)
        co_return kExpired;
    if (!released) {
        invitesInUse.remove(code);
        co_return kExpired;
    }
    attempt->grant = invite->grant;
    const auto scoped = co_await scopeOf(invite->grant.scope);
    attempt->scope = scoped.first;
    attempt->realScope = scoped.second;
    co_return std::nullopt;
}

Task<void> SecurePeerService::askOwner(std::shared_ptr<PairingAttempt> attempt) {
    auto question = std::make_shared<OwnerQuestion>();
    const QJsonValue askValue = attempt->body.value(QStringLiteral("ask"));
    const bool cancellable = isHex(askValue, 32);
    const QString ask = askValue.toString();
    if (cancellable)
        askCancels.insert(ask, [question] { question->giveUp(); });

    // One question at a time, in arrival order.
    const toolkit::Completer<void> previous = m_approvals;
    toolkit::Completer<void> mine;
    m_approvals = mine;
    QPointer<SecurePeerService> self(this);
    std::exception_ptr failure;
    try {
        co_await previous;
        if (self)
            co_await putQuestion(attempt, question);
    } catch (...) {
        failure = std::current_exception();
    }
    question->giveUp();
    if (self && cancellable)
        askCancels.remove(ask);
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> SecurePeerService::putQuestion(std::shared_ptr<PairingAttempt> attempt,
                                                 std::shared_ptr<OwnerQuestion> question) {
    // The deadline counts from the request's arrival, so time spent waiting in line counts.
    const qint64 left = now().msecsTo(attempt->arrival.addMSecs(m_options.ownerDeadline.count()));
    if (question->outcome.isCompleted() || left <= 0 || !askPairing)
        co_return;
    auto request = std::make_shared<PeerRequest>();
    request->name = attempt->name;
    request->address = attempt->address;
    request->code = attempt->sas;
    request->deviceId = attempt->id;
    request->quiet = attempt->quiet;
    const QJsonValue back = attempt->body.value(QStringLiteral("back"));
    request->offersBack = back.isString() && !back.toString().isEmpty();
    request->abandoned = question->abandoned;

    OneShot timer = oneShot(std::chrono::milliseconds(left), [question] { question->giveUp(); });
    startDetached(putToOwner(askPairing, request, [question](std::optional<PeerGrant> grant, std::exception_ptr failure) {
        if (failure)
            question->fail(failure);
        else
            question->answer(grant);
    }), QStringLiteral("PeerPairing"));
    QPointer<SecurePeerService> self(this);
    const std::optional<PeerGrant> grant = co_await question->outcome;
    timer.reset();
    if (!self)
        co_return;
    attempt->refused = question->answered && !grant;
    attempt->grant = grant;
    if (!grant)
        co_return;
    const auto scoped = co_await scopeOf(grant->scope);
    attempt->scope = scoped.first;
    attempt->realScope = scoped.second;
}

std::optional<QString> SecurePeerService::finalRefusal(PairingAttempt& attempt) {
    if (attempt.quiet && !attempt.grant)
        return kAsksFirst;
    if (attempt.kind == PairingKind::nearby && attempt.refused)
        refusedUntil.insert(attempt.address, now().addSecs(kRefusalPauseSeconds));
    // Anything that changed while the request waited: a withdrawn invite, a stopped server, a
    // new code generation, lost visibility.
    if (attempt.kind == PairingKind::invite && attempt.invite->cancelled)
        return kExpired;
    const bool codeChanged = attempt.kind == PairingKind::code && attempt.generation != m_codeGeneration;
    const bool hidden = attempt.kind == PairingKind::nearby && !nearbyVisible;
    if (!running() || codeChanged || hidden || !attempt.grant)
        return kNotApproved;
    return std::nullopt;
}

QJsonObject SecurePeerService::grantSession(const PairingAttempt& attempt) {
    const PeerGrant& grant = *attempt.grant;
    const PeerSession session(attempt.name, grant.permission, attempt.address, attempt.id,
                              peerFeaturesOf(attempt.body.value(QStringLiteral("features"))), attempt.scope,
                              attempt.realScope, peerPlatformOf(attempt.body.value(QStringLiteral("platform"))), now());
    const QString token = keepSession(session);
    if (attempt.invite)
        attempt.invite->sessionToken = token;
    if (onGranted)
        onGranted(session, grant);
    emitChanges();
    // Pairing back is offered only towards the very device that asked.
    const QJsonValue back = attempt.body.value(QStringLiteral("back"));
    if (attempt.kind != PairingKind::invite && connectBack && back.isString() &&
        back.toString().size() < kBackLinkLimit) {
        const QUrl link(back.toString(), QUrl::StrictMode);
        if (link.isValid() && link.host() == attempt.address)
            connectBack(back.toString(), attempt.name);
    }

    QJsonObject answer{{QStringLiteral("token"), token},
                       {QStringLiteral("id"), m_deviceId},
                       {QStringLiteral("permission"), peerPermissionWord(grant.permission)},
                       {QStringLiteral("platform"), kPlatform},
                       {QStringLiteral("features"), QJsonArray::fromStringList(kFeatures)}};
    if (attempt.scope) {
        QJsonArray wire;
        for (const QString& path : *attempt.scope)
            wire.append(relative(path));
        answer.insert(QStringLiteral("scope"), wire);
    }
    return answer;
}

} // namespace parvolan
