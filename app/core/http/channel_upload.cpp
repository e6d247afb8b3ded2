#include "app/core/http/channel_upload.h"

#include "app/core/async/detached.h"
#include "app/core/http/channel_link.h"
#include "app/core/http/unacknowledged.h"

#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QTimerEvent>

#include <algorithm>


namespace parvolan::http {

bool ChannelUpload::carries(const QIODevice* body) {
    const auto* file = qobject_cast<const QFileDevice*>(body);
    return file && file->handle() >= 0 && !file->isSequential();
}

ChannelUpload::ChannelUpload(const QNetworkRequest& request, QFileDevice* body, qint64 length,
                             CertificateCheck trusted, QObject* parent)
    : LandingReply(parent)
    , m_source(body)
    , m_length(std::max<qint64>(0, length))
    , m_trusted(std::move(trusted)) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::PostOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QMetaObject::invokeMethod(this, &ChannelUpload::startRequest, Qt::QueuedConnection);
}

void ChannelUpload::openFreshConnection() {
    m_link = ChannelLink::toTrusted(url(), m_trusted, this);
    wire();
}

// Never asked: an upload takes no kept connection, so it never goes again on a fresh one.
void ChannelUpload::dropConnection() {
    if (ChannelLink* link = std::exchange(m_link, nullptr)) {
        link->disconnect(this);
        link->deleteLater();
    }
}

// A sending under way sees that its reply went at its next report or tick, and ends its thread.
ChannelUpload::~ChannelUpload() {
    m_over->store(true);
}

void ChannelUpload::wire() {
    connect(m_link, &ChannelLink::encrypted, this, &ChannelUpload::onEncrypted);
    connect(m_link, &ChannelLink::drained, this, &ChannelUpload::sendBody);
    connect(m_link, &ChannelLink::readyRead, this, &ChannelUpload::onReadyRead);
    connect(m_link, &ChannelLink::ended, this, &ChannelUpload::onLinkEnded);
}

void ChannelUpload::onEncrypted() {
    if (m_ended)
        return;
    emit encrypted();
    // A request names its verb (a PUT, say), or goes as a POST.
    QByteArray verb = request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb.isEmpty())
        verb = QByteArrayLiteral("POST");
    m_headOut = true;
    m_link->write(requestHeadOf(request(), verb, m_length, false));
    emit requestSent();
    // Once the link's own signal has returned; a head that waits for room goes on `drained`.
    if (m_link->flushed())
        QMetaObject::invokeMethod(this, &ChannelUpload::sendBody, Qt::QueuedConnection);
}

void ChannelUpload::sendBody() {
    if (m_ended || !m_link || !m_headOut || m_bodyGoing || !m_link->flushed())
        return;
    // An answer that came before the body (a refusal), or the end of the connection, is taken as
    // it would be afterwards.
    if (!m_source || !carries(m_source)) {
        fail(UnknownNetworkError, tr("The data to send went away"));
        return;
    }
    // The sending reads through a number of its own: the source may close, and its number name
    // another file, while a read is under way.
    const int fd = m_source->handle();
    m_bodyGoing = true;
    m_sourceStart = m_source->pos();
    ChannelLink* link = std::exchange(m_link, nullptr);
    link->disconnect(this);
    std::shared_ptr<TlsChannel> channel = link->release();
    link->deleteLater();
    m_descriptor = channel->descriptor();
    startDetached(sendFrom(QPointer<ChannelUpload>(this), std::move(channel), fd, m_sourceStart, m_length),
                  QStringLiteral("ChannelUpload"));
}

// Holds the connection until the thread let go of it, whether or not the reply is still there
// by then. Started at once: `fd` is the source's, and still open.
Task<void> ChannelUpload::sendFrom(QPointer<ChannelUpload> self, std::shared_ptr<TlsChannel> channel, int fd,
                                   qint64 offset, qint64 length) {
    if (!self)
        co_return;
    ChannelSendingOptions options;
    // An answer ends the request: the rest of the body is not wanted.
    options.endOnArrival = true;
    // Asked on this thread, but held by the sending thread too: it holds no pointer to the reply.
    options.stopped = [over = self->m_over] { return over->load(); };
    // Named, not a temporary inside the awaited call: the compiler destroys such temporaries twice.
    std::function<void(qint64)> moved = [self](qint64 bytes) {
        if (self)
            self->onMoved(bytes);
    };
    const ChannelSendingEnd end =
        co_await sendFileOverChannel(channel, fd, offset, length, std::move(options), std::move(moved));
    if (self)
        self->onSent(end, std::move(channel));
}

void ChannelUpload::onMoved(qint64 bytes) {
    if (m_ended)
        return;
    m_handed += bytes;
    syncSource();
    reportProgress();
}

void ChannelUpload::syncSource() {
    // The source reads as far as the body went, as it would were it read here: its callers watch
    // its position.
    if (m_source && m_source->isOpen())
        m_source->seek(m_sourceStart + m_handed);
}

void ChannelUpload::onSent(const ChannelSendingEnd& end, std::shared_ptr<TlsChannel> channel) {
    if (m_ended)
        return;
    m_link = new ChannelLink(std::move(channel), url().host(), quint16(url().port(443)), this);
    wire();
    using How = ChannelSendingEnd::How;
    if (end.how == How::fileEnded || end.how == How::readFailed) {
        fail(UnknownNetworkError, tr("Could not read the data to send"));
        return;
    }
    // What came while the body went, the answer or the end of the connection, is looked at as if
    // it came now; the rest of it is still in the connection.
    m_in += end.arrived;
    if (!m_in.isEmpty() && readHead() && !m_ended)
        readBody();
    if (m_ended)
        return;
    reportProgress();
    onReadyRead();
}

void ChannelUpload::reportProgress() {
    if (m_ended || m_descriptor < 0)
        return;
    // Counted as sent is only what the other side's system acknowledged: bytes still in this
    // side's system are lost if either side dies, and would go again. Every byte the system
    // still holds is counted as one of the body's, though some are the records' own: at or
    // below what arrived.
    const std::optional<qint64> waiting = unacknowledgedBytes(m_descriptor);
    if (!waiting)
        return;
    const qint64 sent = m_steps.held(m_handed - *waiting, m_length);
    if (m_handed == m_length && sent < m_length && !m_ackCheck.isActive())
        m_ackCheck.start(uploadProgress::kAckCheckMs, this);
    if (m_steps.tell(sent, m_length))
        emit uploadProgress(sent, m_length);
}

void ChannelUpload::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_ackCheck.timerId())
        return LandingReply::timerEvent(event);
    m_ackCheck.stop();
    reportProgress();
}

void ChannelUpload::onReadyRead() {
    // Before the body went, what arrives waits: the sending thread takes it as an early answer.
    if (m_ended || m_lending || !m_link || !m_bodyGoing)
        return;
    for (QByteArray more; !m_ended && !(more = m_link->read(kHeadLimit)).isEmpty();) {
        m_in += more;
        if (!m_headRead && !readHead())
            continue;
        if (!readBody() || m_lending)
            return;
    }
}

bool ChannelUpload::readHead() {
    if (!takeHead())
        return false;
    // The last of the body is likely acknowledged by now.
    reportProgress();
    emit metaDataChanged();
    return !m_ended;
}

void ChannelUpload::readBodyOnThread() {
    // An upload's answer is a few words: even a long one is read here.
    m_lending = false;
    onReadyRead();
}

void ChannelUpload::onLinkEnded(NetworkError code, const QString& text) {
    if (m_ended)
        return;
    connectionEnded(code, text);
}

void ChannelUpload::endConnection() {
    m_over->store(true);
    m_ackCheck.stop();
    if (!m_link)
        return;
    // May run inside one of the link's own signals: it goes once that has returned, and its
    // connection with it.
    m_link->disconnect(this);
    m_link->deleteLater();
    m_link = nullptr;
}

} // namespace parvolan::http
