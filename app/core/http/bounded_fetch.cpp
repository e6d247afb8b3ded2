#include "app/core/http/bounded_fetch.h"

#include "toolkit/completer.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace parvolan::http {

FetchFailed::FetchFailed(FetchFailure reason, const QString& what)
    : std::runtime_error(what.toStdString())
    , m_reason(reason) {}

namespace {

QByteArray rawHeaderIn(const QList<QNetworkReply::RawHeaderPair>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Errors the network layer derives from an HTTP status (400 among them): the answer itself, not
// a failure to get it.
bool failureFromStatus(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

QByteArray FetchAnswer::header(const QByteArray& name) const {
    return rawHeaderIn(headers, name);
}

// Shared by the stream and the coroutines that wait on it, so dropping the stream while one
// waits is safe: the request ends and the waiter wakes to find it gone.
struct BoundedStream::State {
    FetchLimits limits;
    // The context of every connection to the reply: they end with the state.
    QObject guard;
    QPointer<QNetworkReply> reply;
    toolkit::Completer<void> wake;
    // The head's deadline, then the body's.
    std::unique_ptr<DeadlineTimer> phase;
    bool late = false;
    qint64 taken = 0;

    ~State() { end(); }

    // Takes `sent` as the reply being read, woken by each of its signals.
    void attach(const std::shared_ptr<State>& self, QNetworkReply* sent);

    // Ends the request; a waiter wakes to find it gone.
    void end() {
        if (!reply)
            return;
        QNetworkReply* ending = reply;
        reply = nullptr;
        QObject::disconnect(ending, nullptr, &guard, nullptr);
        ending->abort();
        ending->deleteLater();
        poke();
    }

    void poke() {
        toolkit::Completer<void> waiting = wake;
        waiting.complete();
    }
    toolkit::Completer<void> freshWake() {
        wake = toolkit::Completer<void>();
        return wake;
    }
    std::function<void()> lateAlarm(const std::shared_ptr<State>& self) {
        return [weak = std::weak_ptr<State>(self)] {
            if (const std::shared_ptr<State> state = weak.lock()) {
                state->late = true;
                state->poke();
            }
        };
    }
    void throwIfLate() const {
        if (late)
            throw FetchFailed(FetchFailure::timedOut, QStringLiteral("The answer took too long"));
    }
};

BoundedStream::BoundedStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

BoundedStream::~BoundedStream() {
    m_state->end();
}

int BoundedStream::status() const {
    return m_state->reply ? m_state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QList<QNetworkReply::RawHeaderPair> BoundedStream::headers() const {
    return m_state->reply ? m_state->reply->rawHeaderPairs() : QList<QNetworkReply::RawHeaderPair>();
}

bool BoundedStream::hasHeader(const QByteArray& name) const {
    return m_state->reply && m_state->reply->hasRawHeader(name);
}

QByteArray BoundedStream::header(const QByteArray& name) const {
    return m_state->reply ? m_state->reply->rawHeader(name) : QByteArray();
}

namespace {

QNetworkReply* sendBounded(QNetworkAccessManager* client, const FetchRequest& request) {
    QNetworkRequest upstream(request.url);
    upstream.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Redirects are followed here, not by the network layer: each target is put to the caller's
    // rule and counted before anything is sent there.
    upstream.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        upstream.setRawHeader(name, value);
    // A HEAD answer declares a length it does not send: only the manager's own HEAD knows that.
    if (request.method == "HEAD")
        return client->head(upstream);
    if (request.method == "GET" && request.body.isEmpty())
        return client->get(upstream);
    return client->sendCustomRequest(upstream, request.method, request.body);
}

// Whether the head of the answer is in: an informational answer is never the last one.
bool answerHeadIn(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return (status.isValid() && status.toInt() >= 200) || reply->isFinished();
}

// The request a redirect asks for: 307 and 308 repeat it as it was, the others fetch the target.
std::optional<FetchRequest> redirectOf(QNetworkReply* reply, const FetchRequest& asked) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("location");
    if (location.isEmpty() || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
        return std::nullopt;
    FetchRequest next = asked;
    next.url = reply->url().resolved(QUrl::fromEncoded(location));
    if (status != 307 && status != 308 && asked.method != "HEAD") {
        next.method = "GET";
        next.body.clear();
    }
    return next;
}

} // namespace

void BoundedStream::State::attach(const std::shared_ptr<State>& self, QNetworkReply* sent) {
    reply = sent;
    sent->setReadBufferSize(std::max<qint64>(limits.held, 1));
    const std::weak_ptr<State> weak = self;
    const auto poke = [weak] {
        if (const std::shared_ptr<State> held = weak.lock())
            held->poke();
    };
    QObject::connect(sent, &QNetworkReply::metaDataChanged, &guard, poke);
    QObject::connect(sent, &QNetworkReply::readyRead, &guard, poke);
    QObject::connect(sent, &QNetworkReply::finished, &guard, poke);
    // The client may be dropped, and its replies with it, while this waits.
    QObject::connect(sent, &QObject::destroyed, &guard, poke, Qt::QueuedConnection);
}

Task<std::unique_ptr<BoundedStream>> BoundedStream::open(QNetworkAccessManager* client, FetchRequest request,
                                                         FetchLimits limits) {
    if (!client)
        throw FetchFailed(FetchFailure::unreachable, QStringLiteral("No client"));
    if (!limits.allowed || !limits.allowed(request.url))
        throw FetchFailed(FetchFailure::refusedAddress, QStringLiteral("This request may not go to that address"));
    auto state = std::make_shared<State>();
    state->limits = std::move(limits);
    // One deadline for the head, over every redirect.
    state->phase = deadlineTimer(state->limits.timers);
    state->phase->start(state->limits.head, state->lateAlarm(state));
    const QPointer<QNetworkAccessManager> sender = client;
    for (int followed = 0;; ++followed) {
        if (!sender)
            throw FetchFailed(FetchFailure::unreachable, QStringLiteral("The client went away"));
        state->attach(state, sendBounded(sender, request));
        while (state->reply && !answerHeadIn(state->reply)) {
            toolkit::Completer<void> wake = state->freshWake();
            co_await wake;
            state->throwIfLate();
        }
        state->throwIfLate();
        if (!state->reply || !sender)
            throw FetchFailed(FetchFailure::unreachable, QStringLiteral("The client went away"));
        if (!state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            throw FetchFailed(FetchFailure::unreachable, QStringLiteral("No answer"));
        const std::optional<FetchRequest> next =
            state->limits.redirects > 0 ? redirectOf(state->reply, request) : std::nullopt;
        if (!next)
            break;
        if (followed == state->limits.redirects)
            throw FetchFailed(FetchFailure::tooManyRedirects, QStringLiteral("Too many redirects"));
        if (!state->limits.allowed(next->url))
            throw FetchFailed(FetchFailure::refusedAddress, QStringLiteral("A redirect led where this request may not go"));
        state->end();
        request = *next;
    }
    bool known = false;
    const qint64 declared = state->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > state->limits.bodyBytes && request.method != "HEAD")
        throw FetchFailed(FetchFailure::tooLarge, QStringLiteral("The answer declares more than may be taken"));
    state->phase.reset();
    if (state->limits.body.count() > 0) {
        state->phase = deadlineTimer(state->limits.timers);
        state->phase->start(state->limits.body, state->lateAlarm(state));
    }
    co_return std::unique_ptr<BoundedStream>(new BoundedStream(state));
}

Task<std::optional<QByteArray>> BoundedStream::next() {
    // Held by the frame: the stream may be dropped while this waits.
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        state->throwIfLate();
        QNetworkReply* reply = state->reply;
        if (!reply)
            throw FetchFailed(FetchFailure::unreachable, QStringLiteral("The client went away"));
        const qint64 available = reply->bytesAvailable();
        if (available > 0) {
            const qint64 room = state->limits.bodyBytes - state->taken;
            // One byte past the room is read to tell "exactly the limit" from "over it".
            const qint64 want = std::min(available, room < state->limits.held ? room + 1 : state->limits.held);
            QByteArray piece = reply->read(std::max<qint64>(want, 1));
            state->taken += piece.size();
            if (state->taken > state->limits.bodyBytes)
                throw FetchFailed(FetchFailure::tooLarge, QStringLiteral("The answer is larger than may be taken"));
            co_return piece;
        }
        if (reply->isFinished()) {
            if (reply->error() != QNetworkReply::NoError && !failureFromStatus(reply->error()))
                throw FetchFailed(FetchFailure::unreachable, QStringLiteral("The answer was cut short"));
            co_return std::nullopt;
        }
        std::unique_ptr<DeadlineTimer> quiet;
        if (state->limits.silence.count() > 0) {
            quiet = deadlineTimer(state->limits.timers);
            quiet->start(state->limits.silence, state->lateAlarm(state));
        }
        toolkit::Completer<void> wake = state->freshWake();
        co_await wake;
    }
}

Task<FetchAnswer> fetchBounded(QNetworkAccessManager* client, FetchRequest request, FetchLimits limits) {
    const std::unique_ptr<BoundedStream> stream = co_await BoundedStream::open(client, std::move(request), std::move(limits));
    FetchAnswer answer;
    answer.status = stream->status();
    answer.headers = stream->headers();
    for (;;) {
        const std::optional<QByteArray> piece = co_await stream->next();
        if (!piece)
            break;
        answer.body += *piece;
    }
    co_return answer;
}

} // namespace parvolan::http
