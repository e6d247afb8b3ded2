// The route handler of the peer server: common answer headers, the session check, replays of
// repeated operations, the one-at-a-time write chain, the rows features registered and error
// answers.

#include "app/services/peer/server/peer_server_state.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/http/http_server.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/disk_room.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimer>

#include <cstring>

namespace parvolan {

namespace {

const QString kPeerRouteHandlerTag = QStringLiteral("PeerHost");

QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

QString failureLine(const QByteArray& method, const QString& path, const FileSystemException& e) {
    const QString where = e.path().isEmpty() ? QStringLiteral("no path") : e.path();
    const QString os = e.osError() ? QString::fromLocal8Bit(std::strerror(e.osError())) : QStringLiteral("no OS error");
    return QString::fromLatin1(method) + QLatin1Char(' ') + path + QStringLiteral(": ") + e.message() +
           QStringLiteral(" (") + where + QStringLiteral(", ") + os + QLatin1Char(')');
}

// Compares method, upgrade, path and feature in turn; an empty method or feature in the rule
// leaves that test out. With `prefix` set, a rule path "/a/" also takes "/a/b".
bool matches(const PeerRouteRule& rule, const http::Request& request, const PeerWords& words) {
    if (!rule.method.isEmpty() && rule.method != request.method())
        return false;
    if (rule.upgrade && !request.isWebSocketUpgrade())
        return false;
    const QString& path = request.path();
    if (rule.prefix ? !path.startsWith(rule.path) : path != rule.path)
        return false;
    // A row whose feature this device lacks is absent: the request goes on down the table.
    return rule.feature.isEmpty() || words.contains(rule.feature);
}

// Whether the caller reaches the row's access level.
bool admitted(const PeerRouteRule& rule, const PeerSession& session) {
    const bool edit = session.permission == PeerPermission::edit;
    switch (rule.access) {
    case PeerAccess::none:
    case PeerAccess::session:
        return true;
    case PeerAccess::edit:
        return edit;
    case PeerAccess::wholeDevice:
        return edit && !session.scope;
    }
    return false;
}

} // namespace

// Returns the first match in the order of m_rows, so that order decides between overlapping rows.
// `withoutSession` picks either the open rows or the others, never both. The pointer leads into
// m_rows and may dangle once that list changes, so callers copy what they need before awaiting.
const PeerRouteRow* PeerServerState::rowFor(const http::Request& request, bool withoutSession) const {
    for (const PeerRouteRow& row : m_rows) {
        if ((row.rule.access == PeerAccess::none) == withoutSession && matches(row.rule, request, words()))
            return &row;
    }
    return nullptr;
}

Task<void> PeerServerState::handle(std::shared_ptr<PeerServerState> state, http::Request& request,
                                   http::Response& response) {
    if (!state)
        co_return; // the server is gone; the connection just closes
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    // Passed by value from here on, but copies share `state`: the replay set deeper down is
    // visible here after the await.
    PeerCall call;
    call.request = &request;
    call.response = &response;
    std::exception_ptr failure;
    try {
        co_await routeRequest(state, call);
    } catch (...) {
        // Kept and handled below, because C++ allows no co_await inside a catch block.
        failure = std::current_exception();
    }
    if (failure)
        co_await state->answerFailure(call, failure);
    // A repeat of this operation must never wait for an answer that no route gave.
    if (call.state->replay && !call.state->replay->answer.isCompleted())
        state->settleReplay(call.state->replay, 500, error(QStringLiteral("Operation could not complete")));
}

// Turns an exception that escaped a route into a status and a sentence: the named types get their
// own, anything else stays at 500 and is logged with its exception. The rethrow only sorts by
// type; the answer is awaited afterwards, outside the handlers.
Task<void> PeerServerState::answerFailure(PeerCall call, std::exception_ptr failure) {
    int status = 500;
    QJsonObject body = error(QStringLiteral("Operation could not complete"));
    const QByteArray method = call.request->method();
    const QString path = call.request->path();
    try {
        std::rethrow_exception(failure);
    } catch (const http::ConnectionClosed&) {
        co_return; // nobody is left to answer
    } catch (const FileSystemException& e) {
        LoggingService::warning(failureLine(method, path, e), kPeerRouteHandlerTag);
        status = 400;
        body = error(e.message());
    } catch (const PeerFormatException&) {
        status = 400;
        body = error(QStringLiteral("Invalid request"));
    } catch (const http::BodyTooLarge&) {
        status = 400;
        body = error(QStringLiteral("Invalid request"));
    } catch (const http::MalformedBody&) {
        // A broken chunked body is the sender's fault, not this device's.
        status = 400;
        body = error(QStringLiteral("Invalid request"));
    } catch (const NoDiskRoom& e) {
        // The disk filled while a body of this device's own checks came in.
        status = 507;
        body = error(QString::fromStdString(e.what()));
    } catch (...) {
        LoggingService::warning(QString::fromLatin1(method) + QLatin1Char(' ') + path +
                                    QStringLiteral(" failed"),
                                kPeerRouteHandlerTag, std::current_exception());
    }
    // Once an answer has begun, no second status can be sent. This return and the one for a closed
    // connection can leave a replay open, which handle() then settles with 500.
    if (call.response->headersSent())
        co_return;
    co_await json(call, status, body);
}

Task<void> PeerServerState::json(PeerCall call, int status, QJsonObject body) {
    // Settled before sending, so a client that lost its connection can repeat the operation and
    // get this answer without running it twice.
    if (call.state->replay && !call.state->replay->answer.isCompleted())
        settleReplay(call.state->replay, status, body);
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (call.response->headersSent())
        co_return;
    try {
        co_await call.response->send(status, "application/json", text);
    } catch (const http::ConnectionClosed&) {
        // The client left before its answer: nothing more to do.
    }
}

Task<QJsonObject> PeerServerState::body(PeerCall call, qsizetype limit) {
    const QByteArray bytes = co_await call.request->readAll(limit, m_options.bodyInactivity);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser takes only an object or a list as a whole text; a lone number, string or
        // literal is still JSON, only of the wrong type, and fails as such.
        QJsonParseError scalarError{};
        // In brackets, "5" becomes "[5]" with one element: valid JSON of the wrong type. An empty
        // body gives "[]" with none and "1,2" gives two, so both count as not JSON.
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &scalarError);
        if (scalarError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            throw std::invalid_argument("The request body is not a JSON object");
        throw PeerFormatException(QStringLiteral("The request body is not JSON"));
    }
    if (!document.isObject())
        throw std::invalid_argument("The request body is not a JSON object");
    co_return document.object();
}

void PeerServerState::settleReplay(const std::shared_ptr<PeerReplay>& replay, int status, const QJsonObject& body) {
    // Only the first answer counts; a later one neither replaces it nor restarts its time.
    if (!replay->answer.complete(status, body))
        return;
    replay->completedAt = now();
    std::weak_ptr<PeerServerState> weakState = weak_from_this();
    std::weak_ptr<PeerReplay> weak = replay;
    QTimer::singleShot(m_options.replayKeep, [weakState, weak, key = replay->key] {
        const auto state = weakState.lock();
        if (!state)
            return;
        // replayed() may have put a newer entry under the same key by now; comparing the pointers
        // keeps this older timer from removing it.
        const auto held = state->m_replays.value(key);
        if (held && held == weak.lock())
            state->m_replays.remove(key);
    });
}

// Returns true when the request was answered from an earlier run of the same operation. Otherwise
// it returns false, and for a POST with a well-formed operation id it first registers a replay
// that json() or handle() will settle.
Task<bool> PeerServerState::replayed(std::shared_ptr<PeerServerState> state, PeerCall call) {
    static const QRegularExpression opForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{16,64}")));
    if (call.request->method() != "POST")
        co_return false;
    const QString op = QString::fromLatin1(call.request->header("x-velk-op"));
    if (!opForm.match(op).hasMatch())
        co_return false;
    const QString key = call.token() + QLatin1Char(':') + op;
    // An entry with no completion time is still running; it is kept and awaited below, whatever
    // its age.
    std::shared_ptr<PeerReplay> held = state->m_replays.value(key);
    // The kept answer counts by this server's clock, so a repeat after the keep runs again.
    if (held && held->completedAt.isValid() &&
        held->completedAt.msecsTo(state->now()) > state->m_options.replayKeep.count())
        held.reset();
    if (held) {
        const auto [status, answer] = co_await held->answer;
        co_await state->json(call, status, answer);
        co_return true;
    }
    auto replay = std::make_shared<PeerReplay>();
    replay->key = key;
    // No await lies on the way from the lookup to this insert, so another request cannot slip in
    // between and run the same operation.
    state->m_replays.insert(key, replay);
    call.state->replay = replay;
    co_return false;
}

// Takes a request through fixed stages: origin, open rows, session, relayed browser, goodbye,
// replay, then dispatch(). A stage that answers ends the walk.
Task<void> PeerServerState::routeRequest(std::shared_ptr<PeerServerState> state, PeerCall call) {
    http::Request& request = *call.request;
    // Browsers add this header to cross-origin requests, so those are turned away before even the
    // open rows are tried.
    if (request.hasHeader("origin")) {
        co_await state->json(call, 403, error(QStringLiteral("Native pairing required")));
        co_return;
    }
    if (const PeerRouteRow* open = state->rowFor(request, true)) {
        const PeerRoute route = open->route;
        co_await route(call);
        co_return;
    }

    const QByteArray authorization = request.header("authorization");
    const QString token =
        authorization.startsWith("Bearer ") ? QString::fromLatin1(authorization.mid(7)) : QString();
    PeerSession* session = state->m_sessions.find(token);
    if (!session || session->lastSeen.msecsTo(state->now()) > kIdleLimitSeconds * 1000) {
        if (state->m_sessions.remove(token))
            state->emitChanges();
        co_await state->json(
            call, 403, error(PeerRequestException::sentenceOf(PeerRequestException::Reason::accessRevoked)));
        co_return;
    }
    // lastRequest moves with every request that has a live session, lastSeen only further down;
    // the idle check above measures lastSeen.
    session->lastRequest = state->now();
    call.state->token = token;
    request.markTrusted();
    call.response->setHeader("x-velk-access", peerPermissionWord(session->permission).toLatin1());
    call.response->setHeader("x-velk-features", state->words().text().toLatin1());
    if (request.hasHeader("x-velk-features")) {
        const QSet<QString> features = peerFeaturesOfHeader(QString::fromLatin1(request.header("x-velk-features")));
        if (features != session->features) {
            session->features = features;
            state->emitChanges();
        }
    }
    if (request.hasHeader("x-velk-for")) {
        const bool allowed = co_await relayAllowed(state, call);
        if (!allowed)
            co_return;
    }
    // Looked up again: asking about the relayed browser may suspend, and the session can be
    // revoked or moved meanwhile, leaving the old pointer invalid.
    session = state->m_sessions.find(token);
    if (!session) {
        co_await state->json(
            call, 403, error(PeerRequestException::sentenceOf(PeerRequestException::Reason::accessRevoked)));
        co_return;
    }
    if (request.method() == "POST" && request.path() == QLatin1String("/bye")) {
        const QJsonObject bye{{QStringLiteral("bye"), true}};
        co_await state->json(call, 200, bye);
        state->revoke(token);
        co_return;
    }
    const PeerRouteRow* row = state->rowFor(request, false);
    // Some polls do not count as a sign of life.
    if (!row || row->rule.keepsSessionAlive)
        session->lastSeen = state->now();
    // A snapshot for this call: later changes to the session do not reach it, so write() looks the
    // live session up again.
    call.state->session = *session;
    // The row is copied: a feature joining while this request waits must not move it.
    const std::optional<PeerRouteRow> chosen = row ? std::optional<PeerRouteRow>(*row) : std::nullopt;
    if (co_await replayed(state, call))
        co_return;
    // The pointer is to the copy in this coroutine's frame, which lasts until dispatch() has
    // finished.
    co_await dispatch(state, call, chosen ? &*chosen : nullptr);
}

Task<bool> PeerServerState::relayAllowed(std::shared_ptr<PeerServerState> state, PeerCall call) {
    const auto relay = PeerRelay::parse(QString::fromUtf8(call.request->header("x-velk-for")));
    if (!relay)
        co_return true;
    // Nobody to ask the owner: a browser acting through a paired device is not let through.
    if (!state->relayGate) {
        co_await state->json(call, 403, error(QStringLiteral("denied")));
        co_return false;
    }
    const PeerSession* session = state->m_sessions.find(call.token());
    // The "name:" prefix marks a device without an id; PeerRelayGate recognises it and stores no
    // lasting approval for such a device.
    const QString device = session->deviceId ? *session->deviceId : QStringLiteral("name:") + session->name;
    // Built before the await: GCC 12 destroys braced temporaries of an awaited call twice.
    const PeerRelayAsk question{device, session->name, *relay};
    const auto gate = state->relayGate;
    const std::optional<QString> refusal = co_await gate(question);
    if (!refusal)
        co_return true;
    co_await state->json(call, 403, error(*refusal));
    co_return false;
}

Task<void> PeerServerState::dispatch(std::shared_ptr<PeerServerState> state, PeerCall call, const PeerRouteRow* row) {
    const QByteArray& method = call.request->method();
    const bool edit = call.session().permission == PeerPermission::edit;
    if (row) {
        // Judged on the snapshot in the call. A refused write row is answered here and so never
        // joins the queue.
        if (!admitted(row->rule, call.session())) {
            co_await state->json(call, 403, error(row->rule.refusal));
            co_return;
        }
        const PeerRoute route = row->route;
        if (row->rule.writes)
            co_await write(state, call, route, row->rule.waitsWithoutLimit);
        else
            co_await route(call);
        co_return;
    }
    if (method == "GET") {
        co_await state->json(call, 404, error(QStringLiteral("Unknown operation")));
        co_return;
    }
    if (method == "POST") {
        // Any other POST is a write nobody answers: it still waits its turn.
        co_await write(state, call, PeerRoute(), false);
        co_return;
    }
    if (!edit)
        co_await state->json(call, 403, error(QStringLiteral("Read-only access")));
    else
        co_await state->json(call, 405, error(QStringLiteral("Unsupported method")));
}

// Runs write requests one after another in order of arrival: each holds a completer that the next
// one waits for. `route` may be empty, and then the request waits its turn only to get a 404.
Task<void> PeerServerState::write(std::shared_ptr<PeerServerState> state, PeerCall call, PeerRoute route,
                                  bool waitWithoutLimit) {
    const QString token = call.token();
    const PeerSession* session = state->m_sessions.find(token);
    // Needed although dispatch() checks rows: a POST without a row has passed no permission check,
    // and the permission may have changed since the snapshot.
    if (!session || session->permission != PeerPermission::edit) {
        co_await state->json(call, 403, error(QStringLiteral("Read-only access")));
        co_return;
    }
    if (call.request->method() != "POST") {
        co_await state->json(call, 405, error(QStringLiteral("Unsupported method")));
        co_return;
    }

    // Taking the last link and putting in a new one happens without an await between, so the order
    // holds. With A running, B waits for A's completer and C for B's.
    const toolkit::Completer<void> previous = state->m_mutations;
    toolkit::Completer<void> mine;
    state->m_mutations = mine;
    // A write that waits or works long still counts as a sign of life from its device.
    std::weak_ptr<PeerServerState> weak = state;
    auto keepAlive = std::make_unique<QTimer>();
    // The timer is its own context and belongs to this coroutine's frame, so the ticks end with
    // the request at the latest.
    QObject::connect(keepAlive.get(), &QTimer::timeout, keepAlive.get(), [weak, token] {
        const auto held = weak.lock();
        if (PeerSession* waiting = held ? held->m_sessions.find(token) : nullptr)
            waiting->lastSeen = held->now();
    });
    keepAlive->start(state->m_options.keepAlivePeriod);

    if (waitWithoutLimit) {
        co_await previous;
    } else {
        struct Race {
            toolkit::Completer<bool> inTime;
        };
        // Shared, because after a timeout the detached waiter can outlive this request.
        auto race = std::make_shared<Race>();
        // Whatever happens to this request, the chain goes on once the write before it ends.
        startDetached(
            [](toolkit::Completer<void> before, toolkit::Completer<void> after,
               std::shared_ptr<Race> shared) -> Task<void> {
                // The lambda captures nothing: parameters are copied into the coroutine's frame,
                // while captures would go with the temporary lambda.
                co_await before;
                // If `inTime` can still be set, the write below takes its turn and completes
                // `mine` itself. If it was settled already, the request gave up, and its link ends
                // here.
                if (!shared->inTime.complete(true))
                    after.complete();
            }(previous, mine, race),
            kPeerRouteHandlerTag);
        const bool inTime = co_await withDeadline(race->inTime, state->m_options.writeWait, false);
        if (!inTime) {
            // `mine` is left alone here: if B gives up while A runs, C must still wait for A, and
            // the detached waiter releases C only when A ends.
            keepAlive->stop();
            co_await state->json(call, 503, error(QStringLiteral("The other device is busy. Try again in a moment")));
            co_return;
        }
    }
    if (!state->m_sessions.contains(token)) {
        // From its turn on, this request must complete `mine` on every way out, or later writes
        // stay stuck behind it.
        mine.complete();
        co_await state->json(call, 403, error(QStringLiteral("Access revoked")));
        co_return;
    }
    std::exception_ptr failure;
    try {
        if (!route)
            co_await state->json(call, 404, error(QStringLiteral("Unknown operation")));
        else
            co_await route(call);
    } catch (...) {
        // Held back so that the next write is released first; rethrown below, it reaches handle(),
        // which passes it to answerFailure().
        failure = std::current_exception();
    }
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace parvolan
