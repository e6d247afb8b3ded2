/*
 * Answers the peer server's three pairing routes, from a device's first request to its opened
 * session. A "/pair" request carries one attempt record through admission, recognition of its
 * kind, a wait for the invite's release or the owner's answer, a last check and the grant; after
 * admission, a step that returns a sentence ends the request with a 403. Nearby pairing needs
 * "/pair-commit" first, because "/pair" consumes the ask stored there. The routes meet in the
 * shared tables, where a cancel finds the waiting question by its ask id. Those tables and the
 * server can change during a co_await, so conditions are tested again after the wait.
 */
#include "app/services/peer/pairing/pairing_feature.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/server/secure_peer_service.h"

#include "app/core/http/http_message.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <QJsonArray>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace parvolan {

namespace {

using Refusal = PeerRequestException::Reason;
const QString kTryLater = PeerRequestException::sentenceOf(Refusal::tryLater);
const QString kExpired = PeerRequestException::sentenceOf(Refusal::pairingExpired);
const QString kNotApproved = PeerRequestException::sentenceOf(Refusal::notApproved);
const QString kNotVisible = PeerRequestException::sentenceOf(Refusal::notVisible);
const QString kSameId = PeerRequestException::sentenceOf(Refusal::sameId);
const QString kAsksFirst = PeerRequestException::sentenceOf(Refusal::asksOwnerFirst);

// Both rate limits count over this window. It is in milliseconds to match msecsTo, while the two
// lifetimes below are in seconds to match addSecs.
constexpr qint64 kWindowMs = 60'000;
constexpr qint64 kNearbyAskLifeSeconds = 60;
constexpr qint64 kRefusalPauseSeconds = 120;
constexpr int kPairLimitPerAddress = 5;
constexpr int kNameLimit = 80;
constexpr qsizetype kBackLinkLimit = 600;

QJsonObject refusal(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

// The comparison is strict, so the pause is over at the stored moment itself. An entry whose time
// has passed counts the same as no entry.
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

// The caller must keep the returned pointer for as long as the action is wanted, since dropping it
// stops the timer. The timer is also the connection's context object, so the action goes away with
// it.
OneShot oneShot(std::chrono::milliseconds after, std::function<void()> action) {
    OneShot timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(action));
    timer->start(after);
    return timer;
}

// A missing field, a number or an object gives false, so callers can pass body values unchecked
// and call toString once this has said yes.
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
    // Trimming comes before the checks: "Ann\n" is accepted as "Ann", but a tab or line break
    // inside the name throws. A name made only of blanks throws too, while a missing one gets the
    // default above. The limit counts UTF-16 units, so 80 pass and 81 do not.
    const QString name = value.toString().trimmed();
    const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
    if (name.isEmpty() || name.size() > kNameLimit || control)
        throw PeerFormatException(QStringLiteral("Invalid device name"));
    return name;
}

enum class PairingKind { code, invite, nearby };

} // namespace

// What one "/pair" request has learned on its way through the steps.
struct PairingFeature::PairingAttempt {
    QString address;
    QDateTime arrival;
    QJsonObject body;
    PairingKind kind = PairingKind::code;
    // Set only for the invite kind, and read without a null check once `kind` says invite.
    std::shared_ptr<PeerInvite> invite;
    // Set only for the nearby kind, after the reveal has matched its commitment.
    std::optional<QString> sas;
    std::optional<QString> id;
    QString name;
    bool quiet = false;
    // The server's code generation when the request was described, compared again after the
    // owner's answer to notice that the code was replaced meanwhile.
    int generation = 0;
    // Stays empty until an invite is released or the owner says yes. finalRefusal refuses an
    // attempt without it, which is what lets grantSession dereference it.
    std::optional<PeerGrant> grant;
    // This list goes back to the client as relative paths; `realScope` is kept in the session and
    // is not part of the answer.
    std::optional<QStringList> scope;
    std::optional<QStringList> realScope;
    // The owner's own answer was no (not a time-out or a cancel).
    bool refused = false;
};

// One question to the owner, shared by the waiting request, its deadline timer, the hook's
// answer and "/pair-cancel". Whichever settles `outcome` first wins; the rest change nothing.
struct PairingFeature::OwnerQuestion {
    toolkit::Completer<std::optional<PeerGrant>> outcome;
    toolkit::Completer<void> abandoned;
    // Tells the owner's own no from a give-up, since both leave `outcome` holding no grant.
    bool answered = false;

    void answer(const std::optional<PeerGrant>& grant) {
        if (outcome.isCompleted())
            return; // too late: the pairing was given up
        answered = true;
        outcome.complete(grant);
    }
    // The error comes out of the co_await in putQuestion and travels through askOwner to the
    // route. `answered` stays false, so a failing hook is not taken for the owner's no.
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

std::shared_ptr<PairingFeature> PairingFeature::joining(SecurePeerService& server, Deps deps) {
    // A shared pointer must own the feature before it is registered, because routes() builds its
    // handlers on weak_from_this.
    auto feature = std::make_shared<PairingFeature>(server.state(), std::move(deps));
    server.registerFeature(feature);
    return feature;
}

PairingFeature::PairingFeature(std::weak_ptr<PeerServerState> server, Deps deps)
    : m_server(std::move(server))
    , m_deps(std::move(deps)) {
    // The chain starts completed: the first owner question goes at once.
    m_approvals.complete();
}

QList<PeerRouteRow> PairingFeature::routes() {
    // The handlers hold the feature weakly, so the route table does not keep it alive. Each call
    // locks it and passes the result by value, which keeps the feature alive for the whole
    // coroutine; if it is already gone, the handler gets null and ends.
    const std::weak_ptr<PairingFeature> weak = weak_from_this();
    const auto open = [](const char* path) {
        PeerRouteRule rule;
        rule.method = "POST";
        rule.path = QString::fromLatin1(path);
        rule.access = PeerAccess::none;
        return rule;
    };
    return {
        {open("/pair-cancel"), [weak](PeerCall call) { return pairCancel(weak.lock(), call); }},
        {open("/pair-commit"), [weak](PeerCall call) { return nearbyCommit(weak.lock(), call); }},
        {open("/pair"), [weak](PeerCall call) { return pair(weak.lock(), call); }},
    };
}

// Forgets the invite behind a session that has ended. An invite still waiting for release has no
// token, which compares unequal to any text, so it stays.
void PairingFeature::sessionEnded(const QString& token) {
    for (auto it = m_tables.invitesInUse.begin(); it != m_tables.invitesInUse.end();)
        it = (*it)->sessionToken == token ? m_tables.invitesInUse.erase(it) : std::next(it);
}

void PairingFeature::stop() {
    m_tables.nearbyAsks.clear();
    // Taken out first: a pairing refused here resumes before this returns.
    const auto invites = std::exchange(m_tables.invites, {});
    const auto inUse = std::exchange(m_tables.invitesInUse, {});
    for (const auto& table : {invites, inUse}) {
        for (const auto& invite : table) {
            // The flag matters when the release was already completed with true: completing it
            // again changes nothing, but finalRefusal still sees the flag and refuses the pairing.
            invite->cancelled = true;
            invite->release.complete(false);
        }
    }
}

// Drops tries that are 60 seconds old or older, then applies the total and the per-address limit
// to the rest. A refused try is not recorded, so knocking again does not lengthen the wait: with
// five tries at second 0, the sixth is refused at second 59 and admitted at second 60.
bool PairingFeature::admitCommit(const QString& address, const QDateTime& at) {
    auto& tries = m_tables.commitTries;
    tries.removeIf([&](const auto& entry) { return entry.first.msecsTo(at) >= kWindowMs; });
    const auto fromHere =
        std::count_if(tries.begin(), tries.end(), [&](const auto& entry) { return entry.second == address; });
    if (tries.size() >= commitLimit || fromHere >= commitLimitPerAddress)
        return false;
    tries.append({at, address});
    return true;
}

bool PairingFeature::admitPair(const QString& address, const QDateTime& at) {
    auto& pairTries = m_tables.pairTries;
    // Old tries of every address go, so that addresses which stopped asking take no room.
    for (auto it = pairTries.begin(); it != pairTries.end();) {
        it->removeIf([&](const QDateTime& tried) { return tried.msecsTo(at) > kWindowMs; });
        it = it->isEmpty() ? pairTries.erase(it) : std::next(it);
    }
    // Creates an empty list for a new address, which then always passes the limit and gets its
    // first entry. This must follow the sweep, which would otherwise erase the empty list and
    // leave the reference dangling.
    QList<QDateTime>& tries = pairTries[address];
    if (tries.size() >= kPairLimitPerAddress)
        return false;
    tries.append(at);
    return true;
}

Task<void> PairingFeature::nearbyCommit(Self self, PeerCall call) {
    const Server server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    PairingTables& tables = self->m_tables;
    const QString address = PeerServerState::addressText(call.request->peerAddress());
    if (!self->openNearby()) {
        co_await server->json(call, 403, refusal(kNotVisible));
        co_return;
    }
    // The gate and the pause are tested before the body is read, so a device that is turned away
    // costs no body read and uses up none of its commit tries.
    if (pausedAfterRefusal(tables.refusedUntil, address, server->now())) {
        co_await server->json(call, 403, refusal(kNotApproved));
        co_return;
    }
    // Expired asks go before the duplicate test below, so an ask id can be used again once its 60
    // seconds have passed.
    for (auto it = tables.nearbyAsks.begin(); it != tables.nearbyAsks.end();)
        it = it->expires < server->now() ? tables.nearbyAsks.erase(it) : std::next(it);
    if (!self->admitCommit(address, server->now())) {
        co_await server->json(call, 429, refusal(kTryLater));
        co_return;
    }
    const QJsonObject request = co_await server->body(call);
    const QJsonValue commit = request.value(QStringLiteral("commit"));
    const QJsonValue ask = request.value(QStringLiteral("ask"));
    // There is no co_await between this duplicate test and the insert, so of two requests with the
    // same ask id the later one throws and cannot replace the stored commitment.
    if (!isHex(commit, 64) || !isHex(ask, 32) || tables.nearbyAsks.contains(ask.toString()))
        throw PeerFormatException(QStringLiteral("Invalid pairing request"));
    // The server's nonce is handed out only after the client's commitment has arrived. The client
    // therefore cannot pick its own nonce to fit this one and steer the resulting code.
    const QString nonce = peerSecret();
    tables.nearbyAsks.insert(ask.toString(), PeerNearbyAsk{commit.toString(),
                                                           server->now().addSecs(kNearbyAskLifeSeconds), address, nonce});
    const QJsonObject answer{{QStringLiteral("nonce"), nonce}};
    co_await server->json(call, 200, answer);
}

// Ends a waiting owner question and also forgets a commitment that has not been revealed yet. The
// answer is the same for an unknown ask id, so cancelling twice does no harm.
Task<void> PairingFeature::pairCancel(Self self, PeerCall call) {
    const Server server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    const QJsonObject request = co_await server->body(call);
    const QJsonValue ask = request.value(QStringLiteral("ask"));
    if (ask.isString()) {
        // The waiting pairing answers inside the give-up, before this route does.
        if (const std::function<void()> giveUp = self->m_tables.askCancels.take(ask.toString()))
            giveUp();
        self->m_tables.nearbyAsks.remove(ask.toString());
    }
    const QJsonObject answer{{QStringLiteral("cancelled"), true}};
    co_await server->json(call, 200, answer);
}

Task<void> PairingFeature::pair(Self self, PeerCall call) {
    const Server server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    auto attempt = std::make_shared<PairingAttempt>();
    attempt->address = PeerServerState::addressText(call.request->peerAddress());
    // Taken before the body is read, so a slow upload also counts against the owner's deadline.
    attempt->arrival = server->now();
    if (!self->admitPair(attempt->address, attempt->arrival)) {
        co_await server->json(call, 429, refusal(kTryLater));
        co_return;
    }
    attempt->body = co_await server->body(call);
    // From here an empty `refused` means go on, and a sentence skips the remaining steps up to the
    // 403.
    std::optional<QString> refused = self->recognise(*server, *attempt);
    if (!refused)
        refused = self->describe(*server, *attempt);
    // An invite skips the owner question, because its grant was chosen when it was made; it only
    // waits for the release.
    if (!refused && attempt->kind == PairingKind::invite) {
        const std::optional<QString> notReleased = co_await awaitRelease(self, server, attempt);
        refused = notReleased;
    } else if (!refused) {
        co_await askOwner(self, server, attempt);
    }
    if (!refused)
        refused = self->finalRefusal(*server, *attempt);
    if (refused) {
        co_await server->json(call, 403, refusal(*refused));
        co_return;
    }
    // Nothing suspends between finalRefusal and this call, so what was just checked still holds
    // when the session is opened.
    const QJsonObject answer = self->grantSession(*server, *attempt);
    co_await server->json(call, 200, answer);
}

// Tries an invite first, then the nearby kind, then the server's own code. Nearby needs the "code"
// field to be absent: a request that carries both "code" and "nearby" is judged by its code. An
// invite that is late or comes from another address falls through to the code comparison.
std::optional<QString> PairingFeature::recognise(PeerServerState& server, PairingAttempt& attempt) {
    const QJsonValue code = attempt.body.value(QStringLiteral("code"));
    // An invite is used up by its first presentation, whoever presents it.
    const std::shared_ptr<PeerInvite> invite = code.isString() ? m_tables.invites.take(code.toString()) : nullptr;
    if (invite && server.now() <= invite->expires && invite->address == attempt.address) {
        attempt.kind = PairingKind::invite;
        attempt.invite = invite;
        return std::nullopt;
    }
    if (!attempt.body.contains(QStringLiteral("code")) && isHex(attempt.body.value(QStringLiteral("nearby")), 64)) {
        attempt.kind = PairingKind::nearby;
        return checkNearby(server, attempt);
    }
    attempt.kind = PairingKind::code;
    // The isEmpty test is needed because a missing or non-text code reads as an empty string,
    // which would otherwise equal the code of a server that has none.
    if (server.code().isEmpty() || code.toString() != server.code() || server.now() > server.codeExpires())
        return kExpired;
    return std::nullopt;
}

std::optional<QString> PairingFeature::checkNearby(PeerServerState& server, PairingAttempt& attempt) {
    if (!openNearby())
        return kNotVisible;
    if (pausedAfterRefusal(m_tables.refusedUntil, attempt.address, server.now()))
        return kNotApproved;
    // Whatever the outcome, the ask is used up: a wrong reveal cannot be retried against it.
    const QString askId = attempt.body.value(QStringLiteral("ask")).toString();
    const auto found = m_tables.nearbyAsks.constFind(askId);
    if (found == m_tables.nearbyAsks.constEnd())
        return kExpired;
    // Copied because the erase on the next line invalidates `found`, while the checks and the code
    // below still need the values.
    const PeerNearbyAsk ask = *found;
    m_tables.nearbyAsks.erase(found);
    const QString clientNonce = attempt.body.value(QStringLiteral("nearby")).toString();
    // The reveal must come from the committing address, in time, and hash to the stored
    // commitment, which proves the client fixed its nonce before it saw the server's. All three
    // failures give the same sentence, so the client does not learn which one it was.
    if (ask.address != attempt.address || ask.expires < server.now() || ask.commit != peerSasCommit(clientNonce))
        return kExpired;
    // Made from the server's fingerprint and both nonces, so it belongs to this server and this
    // one exchange. The owner's question carries it as its code.
    attempt.sas = peerSasCode(server.fingerprint(), ask.nonce, clientNonce);
    return std::nullopt;
}

std::optional<QString> PairingFeature::describe(PeerServerState& server, PairingAttempt& attempt) {
    const QJsonValue id = attempt.body.value(QStringLiteral("id"));
    // A malformed id is treated as a missing one and does not refuse the pairing; only an id equal
    // to this device's own does.
    if (isHex(id, 32))
        attempt.id = id.toString();
    if (attempt.id && *attempt.id == server.deviceId())
        return kSameId;
    // Only a JSON true counts: the text "true" or the number 1 leaves the attempt not quiet, as
    // does any kind other than nearby.
    attempt.quiet = attempt.kind == PairingKind::nearby && attempt.body.value(QStringLiteral("quiet")) == QJsonValue(true);
    attempt.name = deviceName(attempt.body);
    // No co_await lies between the code comparison in recognise and this line, so the generation
    // belongs to the very code that matched.
    attempt.generation = server.codeGeneration();
    return std::nullopt;
}

Task<std::optional<QString>> PairingFeature::awaitRelease(Self self, Server server,
                                                          std::shared_ptr<PairingAttempt> attempt) {
    const std::shared_ptr<PeerInvite> invite = attempt->invite;
    const QString code = attempt->body.value(QStringLiteral("code")).toString();
    // recognise took the invite out of the open table, so it is filed here under the same code for
    // releaseInvite and cancelInvite to find. After a release it stays filed, so that the session
    // it leads to can still be revoked through the link.
    self->m_tables.invitesInUse.insert(code, invite);
    // Not released in time counts as refused; answering the release itself makes a later
    // release do nothing.
    OneShot timer = oneShot(server->options().inviteReleaseWait, [invite] { invite->release.complete(false); });
    const bool released = co_await invite->release;
    timer.reset();
    if (!released) {
        self->m_tables.invitesInUse.remove(code);
        co_return kExpired;
    }
    attempt->grant = invite->grant;
    // This can suspend, so the invite may be cancelled after its release; finalRefusal checks
    // `cancelled` for that reason.
    const auto scoped = co_await server->scopeOf(invite->grant.scope);
    attempt->scope = scoped.first;
    attempt->realScope = scoped.second;
    co_return std::nullopt;
}

Task<void> PairingFeature::askOwner(Self self, Server server, std::shared_ptr<PairingAttempt> attempt) {
    auto question = std::make_shared<OwnerQuestion>();
    const QJsonValue askValue = attempt->body.value(QStringLiteral("ask"));
    const bool cancellable = isHex(askValue, 32);
    const QString ask = askValue.toString();
    // Registered before joining the line, so "/pair-cancel" also reaches a request whose question
    // has not been put yet.
    if (cancellable)
        self->m_tables.askCancels.insert(ask, [question] { question->giveUp(); });

    // One question at a time, in arrival order.
    const toolkit::Completer<void> previous = self->m_approvals;
    toolkit::Completer<void> mine;
    self->m_approvals = mine;
    std::exception_ptr failure;
    try {
        co_await previous;
        co_await putQuestion(self, server, attempt, question);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on every way out. After an answer the outcome no longer changes, but `abandoned` still
    // fires and tells the hook that the question is over.
    question->giveUp();
    if (cancellable)
        self->m_tables.askCancels.remove(ask);
    // Must be reached after a failure too, or every later question would wait forever. That is why
    // the exception is held back and rethrown only below.
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> PairingFeature::putQuestion(Self self, Server server, std::shared_ptr<PairingAttempt> attempt,
                                       std::shared_ptr<OwnerQuestion> question) {
    // The deadline counts from the request's arrival, so time spent waiting in line counts.
    const qint64 left = server->now().msecsTo(attempt->arrival.addMSecs(server->options().ownerDeadline.count()));
    // A completed outcome here means the client cancelled while in line. Returning leaves the
    // grant empty, which finalRefusal turns into a refusal, so the owner is not bothered with a
    // question nobody waits for.
    if (question->outcome.isCompleted() || left <= 0 || !self->m_deps.askPairing)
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
    // Detached so that the wait below ends with the outcome and not with the hook. The closure
    // shares ownership of the question, so a late answer still finds it and is dropped.
    startDetached(putToOwner(self->m_deps.askPairing, request, [question](std::optional<PeerGrant> grant, std::exception_ptr failure) {
        if (failure)
            question->fail(failure);
        else
            question->answer(grant);
    }), QStringLiteral("PeerPairing"));
    const std::optional<PeerGrant> grant = co_await question->outcome;
    timer.reset();
    // Read together, because a time-out or cancel also yields no grant but leaves `answered`
    // false.
    attempt->refused = question->answered && !grant;
    attempt->grant = grant;
    if (!grant)
        co_return;
    const auto scoped = co_await server->scopeOf(grant->scope);
    attempt->scope = scoped.first;
    attempt->realScope = scoped.second;
}

std::optional<QString> PairingFeature::finalRefusal(PeerServerState& server, PairingAttempt& attempt) {
    // Comes before the pause below, so a quiet attempt without a grant does not lock the address
    // out and the device can ask again openly.
    if (attempt.quiet && !attempt.grant)
        return kAsksFirst;
    // Only the owner's own no starts the 120-second pause, which both "/pair-commit" and "/pair"
    // respect for nearby pairing; a time-out or a cancel does not.
    if (attempt.kind == PairingKind::nearby && attempt.refused)
        m_tables.refusedUntil.insert(attempt.address, server.now().addSecs(kRefusalPauseSeconds));
    // Anything that changed while the request waited: a withdrawn invite, a stopped server, a
    // new code generation, lost visibility.
    if (attempt.kind == PairingKind::invite && attempt.invite->cancelled)
        return kExpired;
    // Each kind is tested only against what it relied on: a new code does not disturb a nearby or
    // invite pairing, and closing nearby does not disturb a code pairing.
    const bool codeChanged = attempt.kind == PairingKind::code && attempt.generation != server.codeGeneration();
    const bool hidden = attempt.kind == PairingKind::nearby && !openNearby();
    if (!server.running() || codeChanged || hidden || !attempt.grant)
        return kNotApproved;
    return std::nullopt;
}

QJsonObject PairingFeature::grantSession(PeerServerState& server, const PairingAttempt& attempt) {
    const PeerGrant& grant = *attempt.grant;
    const PeerSession session(attempt.name, grant.permission, attempt.address, attempt.id,
                              peerFeaturesOf(attempt.body.value(QStringLiteral("features"))), attempt.scope,
                              attempt.realScope, peerPlatformOf(attempt.body.value(QStringLiteral("platform"))),
                              server.now());
    // Announced once the owner's own hook has heard of the grant.
    const QString token = server.openSession(session, false);
    // Links the invite to its session, so that cancelInvite can revoke it and sessionEnded can
    // drop the invite.
    if (attempt.invite)
        attempt.invite->sessionToken = token;
    if (m_deps.onGranted)
        m_deps.onGranted(session, grant);
    // Pairing back is offered only towards the very device that asked. It starts before the
    // change is announced, so whoever hears of the new session already sees a link back under
    // way and does not open a second one.
    const QJsonValue back = attempt.body.value(QStringLiteral("back"));
    // Invites are left out, so no pairing back is offered for them. The limit is strict: a link of
    // 599 characters passes and one of 600 is ignored. A link that fails a test here is skipped
    // without failing the pairing.
    if (attempt.kind != PairingKind::invite && m_deps.connectBack && back.isString() &&
        back.toString().size() < kBackLinkLimit) {
        const QUrl link(back.toString(), QUrl::StrictMode);
        if (link.isValid() && link.host() == attempt.address)
            m_deps.connectBack(back.toString(), attempt.name);
    }
    server.emitChanges();

    QJsonObject answer{{QStringLiteral("token"), token},
                       {QStringLiteral("id"), server.deviceId()},
                       {QStringLiteral("permission"), peerPermissionWord(grant.permission)},
                       {QStringLiteral("platform"), kPeerPlatform},
                       {QStringLiteral("features"), QJsonArray::fromStringList(server.words().list())}};
    // Without a scope the field is left out altogether, which the client can tell apart from an
    // empty list.
    if (attempt.scope) {
        QJsonArray wire;
        for (const QString& path : *attempt.scope)
            wire.append(server.relative(path));
        answer.insert(QStringLiteral("scope"), wire);
    }
    return answer;
}

} // namespace parvolan
