// The route handler of the peer server: common answer headers, the session check, replays of
// repeated operations, the one-at-a-time write chain, the route table and error answers.

#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include "app/core/http/http_server.h"
#include "app/core/log/logging_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimer>

#include <cstring>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("PeerHost");

QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

const QSet<QString>& writeRoutes() {
    static const QSet<QString> routes = {QStringLiteral("/mkdir"), QStringLiteral("/rename"),
                                         QStringLiteral("/copy"),  QStringLiteral("/move"),
                                         QStringLiteral("/restore"), QStringLiteral("/trash")};
    return routes;
}

const QSet<QString>& readRoutes() {
    static const QSet<QString> routes = {QStringLiteral("/list"),   QStringLiteral("/folder-metrics"),
                                         QStringLiteral("/index"),  QStringLiteral("/search"),
                                         QStringLiteral("/file"),   QStringLiteral("/thumbnail")};
    return routes;
}

const QSet<QString>& inboxRoutes() {
    static const QSet<QString> routes = {QStringLiteral("/inbox-request"), QStringLiteral("/inbox-file"),
                                         QStringLiteral("/inbox-done"), QStringLiteral("/inbox-ack")};
    return routes;
}

QString failureLine(const QByteArray& method, const QString& path, const FileSystemException& e) {
    const QString where = e.path().isEmpty() ? QStringLiteral("no path") : e.path();
    const QString os = e.osError() ? QString::fromLocal8Bit(std::strerror(e.osError())) : QStringLiteral("no OS error");
    return QString::fromLatin1(method) + QLatin1Char(' ') + path + QStringLiteral(": ") + e.message() +
           QStringLiteral(" (") + where + QStringLiteral(", ") + os + QLatin1Char(')');
}

} // namespace

Task<void> SecurePeerService::handle(http::Request& request, http::Response& response) {
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    PeerCall call;
    call.request = &request;
    call.response = &response;
    QPointer<SecurePeerService> self(this);
    std::exception_ptr failure;
    try {
        co_await routeRequest(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        co_await answerFailure(call, failure);
    // A repeat of this operation must never wait for an answer that no route gave.
    if (self && call.state->replay && !call.state->replay->answer.isCompleted())
        settleReplay(call.state->replay, 500, error(QStringLiteral("Operation could not complete")));
}

Task<void> SecurePeerService::answerFailure(PeerCall call, std::exception_ptr failure) {
    int status = 500;
    QJsonObject body = error(QStringLiteral("Operation could not complete"));
    try {
        std::rethrow_exception(failure);
    } catch (const http::ConnectionClosed&) {
        co_return; // nobody is left to answer
    } catch (const FileSystemException& e) {
        LoggingService::warning(failureLine(call.request->method(), call.request->path(), e), kTag);
        status = 400;
        body = error(e.message());
    } catch (const PeerFormatException&) {
        status = 400;
        body = error(QStringLiteral("Invalid request"));
    } catch (const http::BodyTooLarge&) {
        status = 400;
        body = error(QStringLiteral("Invalid request"));
    } catch (...) {
    }
    if (call.response->headersSent())
        co_return;
    co_await json(call, status, body);
}

Task<void> SecurePeerService::json(PeerCall call, int status, QJsonObject body) {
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

Task<QJsonObject> SecurePeerService::body(PeerCall call, qsizetype limit) {
    const QByteArray bytes = co_await call.request->readAll(limit, m_options.bodyInactivity);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PeerFormatException(QStringLiteral("The request body is not JSON"));
    if (!document.isObject())
        throw std::invalid_argument("The request body is not a JSON object");
    co_return document.object();
}

void SecurePeerService::settleReplay(const std::shared_ptr<PeerReplay>& replay, int status, const QJsonObject& body) {
    if (!replay->answer.complete(status, body))
        return;
    replay->completedAt = now();
    std::weak_ptr<PeerReplay> weak = replay;
    QTimer::singleShot(m_options.replayKeep, this, [this, weak, key = replay->key] {
        const auto held = m_replays.value(key);
        if (held && held == weak.lock())
            m_replays.remove(key);
    });
}

Task<bool> SecurePeerService::replayed(PeerCall call) {
    static const QRegularExpression opForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{16,64}")));
    if (call.request->method() != "POST")
        co_return false;
    const QString op = QString::fromLatin1(call.request->header("x-velk-op"));
    if (!opForm.match(op).hasMatch())
        co_return false;
    const QString key = call.token() + QLatin1Char(':') + op;
    std::shared_ptr<PeerReplay> held = m_replays.value(key);
    // The kept answer counts by this server's clock, so a repeat after the keep runs again.
    if (held && held->completedAt.isValid() && held->completedAt.msecsTo(now()) > m_options.replayKeep.count())
        held.reset();
    if (held) {
        const auto [status, answer] = co_await held->answer;
        co_await json(call, status, answer);
        co_return true;
    }
    auto replay = std::make_shared<PeerReplay>();
    replay->key = key;
    m_replays.insert(key, replay);
    call.state->replay = replay;
    co_return false;
}

Task<void> SecurePeerService::routeRequest(PeerCall call) {
    http::Request& request = *call.request;
    const QByteArray& method = request.method();
    const QString& path = request.path();
    if (request.hasHeader("origin")) {
        co_await json(call, 403, error(QStringLiteral("Native pairing required")));
        co_return;
    }
    if (method == "POST" && (path == QLatin1String("/pair-cancel") || path == QLatin1String("/pair-commit") ||
                             path == QLatin1String("/pair"))) {
        co_await runRoute(path, call);
        co_return;
    }

    const QByteArray authorization = request.header("authorization");
    const QString token =
        authorization.startsWith("Bearer ") ? QString::fromLatin1(authorization.mid(7)) : QString();
    PeerSession* session = m_sessions.find(token);
    if (!session || session->lastSeen.msecsTo(now()) > kIdleLimitSeconds * 1000) {
        if (m_sessions.remove(token))
            emitChanges();
        co_await json(call, 403, error(QStringLiteral("Access expired or revoked")));
        co_return;
    }
    session->lastRequest = now();
    call.state->token = token;
    request.markTrusted();
    call.response->setHeader("x-velk-access", peerPermissionWord(session->permission).toLatin1());
    call.response->setHeader("x-velk-features", kFeatures.join(QLatin1Char(',')).toLatin1());
    if (request.hasHeader("x-velk-features")) {
        const QSet<QString> features = parseFeatures(QString::fromLatin1(request.header("x-velk-features")));
        if (features != session->features) {
            session->features = features;
            emitChanges();
        }
    }
    if (request.hasHeader("x-velk-for") && relayGate) {
        if (const auto relay = PeerRelay::parse(QString::fromUtf8(request.header("x-velk-for")))) {
            const PeerSession asking = *session;
            const QString device = asking.deviceId ? *asking.deviceId : QStringLiteral("name:") + asking.name;
            QPointer<SecurePeerService> self(this);
            // Built before the await: GCC 12 destroys braced temporaries of an awaited call twice.
            const PeerRelayAsk question{device, asking.name, *relay};
            const std::optional<QString> refusal = co_await relayGate(question);
            if (!self)
                co_return;
            if (refusal) {
                co_await json(call, 403, error(*refusal));
                co_return;
            }
        }
        session = m_sessions.find(token);
        if (!session) {
            co_await json(call, 403, error(QStringLiteral("Access expired or revoked")));
            co_return;
        }
    }
    if (method == "POST" && path == QLatin1String("/bye")) {
        const QJsonObject bye{{QStringLiteral("bye"), true}};
        co_await json(call, 200, bye);
        revoke(token);
        co_return;
    }
    // Polling for viewer events alone does not keep a session alive.
    if (path != QLatin1String("/viewer-events"))
        session->lastSeen = now();
    const PeerSession caller = *session;
    if (co_await replayed(call))
        co_return;
    co_await sessionRoutes(call, caller);
}

Task<void> SecurePeerService::sessionRoutes(PeerCall call, PeerSession session) {
    const QByteArray& method = call.request->method();
    const QString& path = call.request->path();
    const bool get = method == "GET";
    const bool post = method == "POST";
    const bool edit = session.permission == PeerPermission::edit;

    if ((post && (path == QLatin1String("/lane-ticket") || path == QLatin1String("/viewer-ack"))) ||
        (get && (path == QLatin1String("/part") || path == QLatin1String("/viewer-events")))) {
        co_await runRoute(path, call);
        co_return;
    }
    if (call.request->isWebSocketUpgrade()) {
        struct Socket {
            const char* path;
            const SocketHook* hook;
            const char* missing;
        };
        const Socket sockets[] = {
            {"/audio", &onAudio, "No sound here"},
            {"/camera", &onCamera, "No camera here"},
            {"/screen", &onScreen, "No screen here"},
            {"/notify", &onNotify, "No notices here"},
        };
        for (const Socket& socket : sockets) {
            if (path != QLatin1String(socket.path))
                continue;
            if (!*socket.hook)
                co_await json(call, 404, error(QString::fromLatin1(socket.missing)));
            else
                co_await runRoute(path, call);
            co_return;
        }
    }
    // Phone and space requests come with any method: clients ask with GET too.
    if (path.startsWith(QLatin1String("/phone/")) && kFeatures.contains(QStringLiteral("phone"))) {
        if (!onPhone)
            co_await json(call, 404, error(QStringLiteral("No phone here")));
        else if (!edit)
            co_await json(call, 403, error(QStringLiteral("Full access required")));
        else
            co_await runRoute(QStringLiteral("/phone/"), call);
        co_return;
    }
    if (path.startsWith(QLatin1String("/space/")) && kFeatures.contains(QStringLiteral("space"))) {
        if (!onSpace)
            co_await json(call, 404, error(QStringLiteral("Not here")));
        else if (!edit || session.scope)
            co_await json(call, 403, error(QStringLiteral("Full access to the whole device")));
        else
            co_await runRoute(QStringLiteral("/space/"), call);
        co_return;
    }
    if (post && path == QLatin1String("/direct") && kFeatures.contains(QStringLiteral("direct"))) {
        if (!onDirect)
            co_await json(call, 404, error(QStringLiteral("No direct link here")));
        else
            co_await runRoute(path, call);
        co_return;
    }
    if ((post && inboxRoutes().contains(path) && kFeatures.contains(QStringLiteral("inbox"))) ||
        (post && (path == QLatin1String("/preview-request") || path == QLatin1String("/preview-file")))) {
        co_await runRoute(path, call);
        co_return;
    }
    if (path.startsWith(QLatin1String("/cast/"))) {
        co_await runRoute(QStringLiteral("/cast/"), call);
        co_return;
    }
    if (get && (path == QLatin1String("/trash-list") || path == QLatin1String("/room"))) {
        if (!edit)
            co_await json(call, 403, error(QStringLiteral("Edit access required")));
        else
            co_await runRoute(path, call);
        co_return;
    }
    if (get && (path == QLatin1String("/storage") || readRoutes().contains(path))) {
        co_await runRoute(path, call);
        co_return;
    }
    if (get) {
        co_await json(call, 404, error(QStringLiteral("Unknown operation")));
        co_return;
    }
    if (post) {
        const bool upload = path == QLatin1String("/upload");
        // Kept out of the awaited expression: GCC 12 destroys a conditional's temporaries
        // there twice.
        QString route;
        if (upload || writeRoutes().contains(path))
            route = path;
        co_await write(call, route, upload);
        co_return;
    }
    if (!edit)
        co_await json(call, 403, error(QStringLiteral("Read-only access")));
    else
        co_await json(call, 405, error(QStringLiteral("Unsupported method")));
}

Task<void> SecurePeerService::write(PeerCall call, QString route, bool waitWithoutLimit) {
    const QString token = call.token();
    const PeerSession* session = m_sessions.find(token);
    if (!session || session->permission != PeerPermission::edit) {
        co_await json(call, 403, error(QStringLiteral("Read-only access")));
        co_return;
    }
    if (call.request->method() != "POST") {
        co_await json(call, 405, error(QStringLiteral("Unsupported method")));
        co_return;
    }

    const toolkit::Completer<void> previous = m_mutations;
    toolkit::Completer<void> mine;
    m_mutations = mine;
    // A write that waits or works long still counts as a sign of life from its device.
    QPointer<SecurePeerService> self(this);
    auto keepAlive = std::make_unique<QTimer>();
    QObject::connect(keepAlive.get(), &QTimer::timeout, this, [this, token] {
        if (PeerSession* waiting = m_sessions.find(token))
            waiting->lastSeen = now();
    });
    keepAlive->start(m_options.keepAlivePeriod);

    if (waitWithoutLimit) {
        co_await previous;
    } else {
        struct Race {
            toolkit::Completer<bool> inTime;
        };
        auto race = std::make_shared<Race>();
        // Whatever happens to this request, the chain goes on once the write before it ends.
        startDetached([](toolkit::Completer<void> before, toolkit::Completer<void> after,
                         std::shared_ptr<Race> state) -> Task<void> {
            co_await before;
            if (!state->inTime.complete(true))
                after.complete();
        }(previous, mine, race), kTag);
        QTimer::singleShot(m_options.writeWait, keepAlive.get(), [race] { race->inTime.complete(false); });
        const bool inTime = co_await race->inTime;
        if (!self)
            co_return;
        if (!inTime) {
            keepAlive->stop();
            co_await json(call, 503, error(QStringLiteral("The other device is busy. Try again in a moment")));
            co_return;
        }
    }
    if (!self) {
        mine.complete();
        co_return;
    }
    if (!m_sessions.contains(token)) {
        mine.complete();
        co_await json(call, 403, error(QStringLiteral("Access revoked")));
        co_return;
    }
    std::exception_ptr failure;
    try {
        if (route.isEmpty())
            co_await json(call, 404, error(QStringLiteral("Unknown operation")));
        else
            co_await runRoute(route, call);
    } catch (...) {
        failure = std::current_exception();
    }
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> SecurePeerService::runRoute(QString name, PeerCall call) {
    // The one place where routes are found. Rows whose code is not here yet answer as unknown.
    const auto found = m_routes.constFind(name);
    if (found == m_routes.constEnd()) {
        co_await json(call, 404, error(QStringLiteral("Unknown operation")));
        co_return;
    }
    const PeerRoute route = found.value();
    co_await route(call);
}

} // namespace parvolan
