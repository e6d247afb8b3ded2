#include "app/services/peer/client/peer_reply.h"
#include "app/core/async/task.h"

#include "toolkit/completer.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace parvolan {

namespace {

using Kind = PeerNetworkException::Kind;

// Why this side aborted a reply, so the abort is reported as what it stands for.
enum class Abort { none, connectLimit, deadline };

PeerNetworkException failureOf(QNetworkReply* reply, Abort abort) {
    if (abort == Abort::connectLimit)
        return PeerNetworkException(Kind::socket, QStringLiteral("The connection was not made in time"), ETIMEDOUT);
    if (abort == Abort::deadline)
        return PeerNetworkException(Kind::timeout, QStringLiteral("The other device did not answer in time"));
    const QString text = reply->errorString();
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return PeerNetworkException(Kind::tls, text);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownContentError:
        return PeerNetworkException(Kind::protocol, text);
    case QNetworkReply::ConnectionRefusedError:
        return PeerNetworkException(Kind::socket, text, ECONNREFUSED);
    case QNetworkReply::RemoteHostClosedError:
        return PeerNetworkException(Kind::socket, text, ECONNRESET);
    case QNetworkReply::HostNotFoundError:
        return PeerNetworkException(Kind::socket, text, EHOSTUNREACH);
    case QNetworkReply::TimeoutError:
        return PeerNetworkException(Kind::socket, text, ETIMEDOUT);
    default:
        return PeerNetworkException(Kind::socket, text.isEmpty() ? QStringLiteral("Connection failed") : text);
    }
}

bool hasStatus(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits until `ready` answers true after one of the reply's signals, the reply finishes, or
// the deadline passes (then the reply is aborted). Answers why it stopped waiting.
Task<Abort> waitOn(QNetworkReply* reply, QDeadlineTimer deadline, std::chrono::milliseconds connectLimit,
                          std::function<bool()> ready) {
    auto abort = std::make_shared<Abort>(Abort::none);
    toolkit::Completer<void> done;
    QObject guard;
    const auto check = [done, ready]() mutable {
        if (ready())
            done.complete();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard, check);
    QObject::connect(reply, &QNetworkReply::readyRead, &guard, check);
    QObject::connect(reply, &QNetworkReply::finished, &guard, [done]() mutable { done.complete(); });
    // A reply deleted with its manager ends the wait too.
    QObject::connect(reply, &QObject::destroyed, &guard, [done]() mutable { done.complete(); });

    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    // The abort runs from the event loop, not inside the timer's own signal: it resumes this
    // coroutine, which then destroys the timers.
    const auto stop = [reply, abort](Abort why) {
        *abort = why;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QObject::connect(&deadlineTimer, &QTimer::timeout, &guard, [stop] { stop(Abort::deadline); });
    deadlineTimer.start(std::max<qint64>(0, deadline.remainingTime()));

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    if (connectLimit.count() > 0) {
        QObject::connect(&connectTimer, &QTimer::timeout, &guard, [stop] { stop(Abort::connectLimit); });
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &guard,
                         [&connectTimer, connectLimit] { connectTimer.start(connectLimit); });
        const auto connected = [&connectTimer] { connectTimer.stop(); };
        QObject::connect(reply, &QNetworkReply::encrypted, &guard, connected);
        QObject::connect(reply, &QNetworkReply::requestSent, &guard, connected);
    }

    if (!reply->isFinished() && !ready())
        co_await done;
    co_return *abort;
}

} // namespace

PeerReply::PeerReply(QNetworkReply* reply, QDeadlineTimer deadline)
    : m_reply(reply)
    , m_deadline(deadline) {}

PeerReply::~PeerReply() {
    if (m_reply) {
        m_reply->abort();
        m_reply->deleteLater();
    }
}

int PeerReply::status() const {
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

std::optional<QByteArray> PeerReply::header(const QByteArray& name) const {
    if (!m_reply || !m_reply->hasRawHeader(name))
        return std::nullopt;
    return m_reply->rawHeader(name);
}

Task<QByteArray> PeerReply::readAll() {
    QPointer<QNetworkReply> reply = m_reply;
    if (!reply)
        throw PeerNetworkException(Kind::socket, QStringLiteral("Connection failed"));
    // Arguments are built before the await: GCC 12 destroys temporaries of an awaited call twice.
    const std::function<bool()> never = [] { return false; };
    const std::chrono::milliseconds noConnectLimit(0);
    const Abort abort = co_await waitOn(reply, m_deadline, noConnectLimit, never);
    if (!reply)
        throw PeerNetworkException(Kind::socket, QStringLiteral("Connection failed"));
    // An error status still has its whole body; any other failure lost part of the answer. A
    // status maps to an error of 201 and above (400 even to a protocol one), but a body that
    // broke after its status (a bad chunk) is a protocol failure, and that is a failure.
    const QNetworkReply::NetworkError error = reply->error();
    const bool statusError = error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure;
    const bool errorStatus = hasStatus(reply) && statusError;
    if (abort != Abort::none || (reply->error() != QNetworkReply::NoError && !errorStatus))
        throw failureOf(reply, abort);
    co_return reply->readAll();
}

Task<std::unique_ptr<PeerReply>> openPeerReply(QNetworkReply* reply, QDeadlineTimer deadline,
                                                       std::chrono::milliseconds connectLimit) {
    // The reply is ours from here on, whatever happens below.
    auto answer = std::make_unique<PeerReply>(reply, deadline);
    QPointer<QNetworkReply> watched = reply;
    const std::function<bool()> headArrived = [watched] { return watched && hasStatus(watched); };
    const Abort abort = co_await waitOn(reply, deadline, connectLimit, headArrived);
    if (!watched)
        throw PeerNetworkException(Kind::socket, QStringLiteral("Connection failed"));
    if (abort != Abort::none || !hasStatus(watched))
        throw failureOf(watched, abort);
    co_return answer;
}

qint64 readAvailable(QIODevice& from, QByteArray& into, qsizetype cap) {
    const qsizetype held = into.size();
    const qint64 wanted = std::min<qint64>(from.bytesAvailable(), cap - held);
    if (wanted <= 0)
        return 0;
    into.resize(held + wanted);
    const qint64 got = from.read(into.data() + held, wanted);
    into.resize(held + std::max<qint64>(got, 0));
    return std::max<qint64>(got, 0);
}

} // namespace parvolan
