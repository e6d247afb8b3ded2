/*
 * Answers the "/cast/" requests of other devices and passes them to the cast receiver. One prefix
 * rule brings them to serve(), which picks the action by method and exact path; open() checks the
 * fields before the receiver asks the owner. The session token ties the steps together: the
 * receiver keeps it with a new cast, control and state requests must come with the same one, and
 * sessionEnded() ends casts by it. The receiver may vanish during an await, so it is tested again
 * afterwards.
 */
#include "app/services/peer/features/cast/cast_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/cast/cast_addresses.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/cast/cast_receiver.h"
#include "app/services/peer/server/peer_server_state.h"

#include <cmath>

namespace parvolan {

namespace {

// Counted in UTF-16 units, as QString::size() does: a title of 100 passes, one of 101 is refused.
constexpr qsizetype kTitleLimit = 100;
constexpr int kOpensPerMinute = 3;

QJsonObject error(const QString& text) {
    return QJsonObject{{QStringLiteral("error"), text}};
}

// The checks in open() rely on this not returning: the code after them dereferences the address
// and uses the values unchecked.
[[noreturn]] void invalid() {
    throw PeerFormatException(QStringLiteral("Invalid cast"));
}

} // namespace

CastFeature::CastFeature(std::weak_ptr<PeerServerState> server, QPointer<CastReceiver> receiver)
    : m_server(std::move(server)), m_receiver(std::move(receiver)) {}

QList<PeerRouteRow> CastFeature::routes() {
    // The route holds the feature weakly, so the route table does not keep it alive.
    // weak_from_this() is empty until a shared_ptr owns the feature, so routes() must not be
    // called from the constructor.
    const std::weak_ptr<CastFeature> weak = weak_from_this();
    PeerRouteRule rule;
    rule.path = QStringLiteral("/cast/");
    rule.prefix = true;
    rule.access = PeerAccess::session;
    rule.feature = kWord;
    // Polls of a cast's state are no sign that someone uses the link.
    rule.keepsSessionAlive = false;
    return {{rule, [weak](PeerCall call) { return serve(weak.lock(), call); }}};
}

void CastFeature::sessionEnded(const QString& token) {
    if (m_receiver)
        m_receiver->endFrom(token);
}

std::optional<QUrl> CastFeature::mediaAddressOf(const QString& text) {
    return castMediaAddressOf(text);
}

Task<void> CastFeature::serve(std::shared_ptr<CastFeature> self, PeerCall call) {
    // Once the feature or the server state is gone there is nothing left to answer through, so the
    // call ends silently.
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    if (!self->m_receiver)
        co_return co_await state->json(call, 409, error(QStringLiteral("This device does not play casts")));
    const QString path = call.request->path();
    const QByteArray method = call.request->method();
    if (method == "POST" && path == QLatin1String("/cast/open"))
        co_return co_await open(self, state, call);
    if (method == "POST" && path == QLatin1String("/cast/control")) {
        const QJsonObject body = co_await state->body(call);
        const QString id = body.value(QStringLiteral("id")).toString();
        if (!self->m_receiver || !self->m_receiver->control(id, call.token(), body))
            co_return co_await state->json(call, 404, error(QStringLiteral("No such cast")));
        QJsonObject ok;
        ok.insert(QStringLiteral("ok"), true);
        co_return co_await state->json(call, 200, ok);
    }
    if (method == "GET" && path == QLatin1String("/cast/state")) {
        const QString id = call.request->query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        // Nothing is awaited between the receiver's test above and this call, so no second test is
        // needed.
        const std::optional<QJsonObject> known = self->m_receiver->state(id, call.token());
        if (!known)
            co_return co_await state->json(call, 404, error(QStringLiteral("No such cast")));
        const QJsonObject answer = *known;
        co_return co_await state->json(call, 200, answer);
    }
    co_await state->json(call, 404, error(QStringLiteral("Not found")));
}

Task<void> CastFeature::open(std::shared_ptr<CastFeature> self, std::shared_ptr<PeerServerState> state, PeerCall call) {
    const QString token = call.token();
    PeerSession* session = state->findSession(token);
    if (!session)
        co_return co_await state->json(call, 403, error(QStringLiteral("The other device said no")));
    // Opens share the minute's count with previews; one refused for the count is not counted.
    const QDateTime now = state->now();
    // The window slides: an open at 12:00:00.000 still counts at 12:00:59.999 and is dropped at
    // 12:01:00.000.
    session->previewTimes.removeIf([&now](const QDateTime& at) { return at.msecsTo(now) >= 60'000; });
    if (session->previewTimes.size() >= kOpensPerMinute)
        co_return co_await state->json(call, 429, error(QStringLiteral("Please wait before casting again")));
    // Counted before the body is read, so a malformed or refused open uses up a place too, and
    // requests arriving during the awaits below already see it.
    session->previewTimes.append(now);
    // Copied now because the session may end during an await; the pointer is not used after this
    // line, and the session is looked up again by token at the end.
    const QString peerName = session->name;

    const QJsonObject body = co_await state->body(call);
    const QJsonValue media = body.value(QStringLiteral("media"));
    const std::optional<QUrl> address = media.isString() ? mediaAddressOf(media.toString()) : std::nullopt;
    if (!address)
        invalid();
    const QJsonValue title = body.value(QStringLiteral("title"));
    // A missing or null title is accepted and reaches the receiver as an empty string.
    if (!title.isUndefined() && !title.isNull() && (!title.isString() || title.toString().size() > kTitleLimit))
        invalid();
    const QJsonValue type = body.value(QStringLiteral("type"));
    if (!type.isUndefined() && !type.isNull() && !type.isString())
        invalid();
    const QJsonValue mode = body.value(QStringLiteral("mode"));
    QString modeName = QStringLiteral("both");
    if (!mode.isUndefined() && !mode.isNull()) {
        modeName = mode.toString();
        if (!mode.isString() || (modeName != QLatin1String("both") && modeName != QLatin1String("soundThere") &&
                                 modeName != QLatin1String("pictureThere")))
            invalid();
    }
    const QJsonValue at = body.value(QStringLiteral("at"));
    qint64 startAt = 0;
    if (!at.isUndefined() && !at.isNull()) {
        // A value that is no number becomes -1 and fails. 1500 passes, 1500.5 does not. The bound
        // lies below 2^53, so a double holds every whole number up to it exactly and the cast to
        // qint64 cannot overflow.
        const double ms = at.toDouble(-1);
        if (!at.isDouble() || ms < 0 || ms != std::floor(ms) || ms > 9.0e15)
            invalid();
        startAt = qint64(ms);
    }
    // Only a literal false turns autoplay off; a missing field, null or the string "false" leaves
    // it on.
    const bool autoplay = body.value(QStringLiteral("autoplay")) != QJsonValue(false);

    CastReceiver::Request request{Millis(startAt), autoplay, peerName, token, *address, modeName, title.toString()};
    const QPointer<CastReceiver> receiver = self->m_receiver;
    std::optional<QString> id;
    if (receiver)
        id = co_await receiver->open(std::move(request));
    // The owner may have taken the device's access back while the question stood.
    if (!id || !state->findSession(token)) {
        // An id means the cast is already showing although its session is gone, so it is stopped
        // before the refusal is sent.
        if (id && receiver) {
            QJsonObject stop;
            stop.insert(QStringLiteral("do"), QStringLiteral("stop"));
            receiver->control(*id, token, stop);
        }
        co_return co_await state->json(call, 403, error(QStringLiteral("The other device said no")));
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("id"), *id);
    co_await state->json(call, 200, answer);
}

} // namespace parvolan
