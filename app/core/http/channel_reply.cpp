/*
 * Runs a GET over a ChannelLink and shows the answer as a network reply. The link's signals drive
 * it: encrypted() sends the request head, readyRead() gathers the answer's head and then its body,
 * and ended() leads to a fresh try or a failure. A body may instead be lent to a
 * ChannelBodyReading, which takes the channel out of the link and reports through callbacks;
 * m_lending keeps the link's handlers out of the way meanwhile. A connection still fit for use
 * goes back to m_connections.
 */
#include "app/core/http/channel_reply.h"

#include "app/core/http/channel_link.h"

#include <QNetworkAccessManager>

namespace parvolan::http {

ChannelReply::ChannelReply(const QNetworkRequest& request, CertificateCheck trusted, QObject* parent,
                           DirectConnections* connections)
    : LandingReply(parent)
    , m_trusted(std::move(trusted))
    , m_connections(connections) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Queued, so whoever makes the reply can connect to its signals before the request starts.
    QMetaObject::invokeMethod(this, &ChannelReply::startRequest, Qt::QueuedConnection);
}

ChannelReply::~ChannelReply() {
    // The reading's callbacks hold a plain pointer to this reply, so it is told to stop as the
    // reply goes.
    if (m_bodyReading)
        m_bodyReading->stop();
}

bool ChannelReply::takeKeptConnection() {
    ChannelLink* kept =
        m_connections ? m_connections->takeChannel(url().host(), quint16(url().port(443))) : nullptr;
    if (!kept)
        return false;
    m_link = kept;
    // Taken over as a child, so the link goes with this reply. Its signals are not connected here,
    // unlike in openFreshConnection().
    m_link->setParent(this);
    return true;
}

void ChannelReply::openFreshConnection() {
    m_link = ChannelLink::toTrusted(url(), m_trusted, this);
    wire();
}

void ChannelReply::wire() {
    connect(m_link, &ChannelLink::encrypted, this, &ChannelReply::onEncrypted);
    connect(m_link, &ChannelLink::readyRead, this, &ChannelReply::onReadyRead);
    connect(m_link, &ChannelLink::ended, this, &ChannelReply::onLinkEnded);
}

void ChannelReply::onEncrypted() {
    if (m_ended)
        return;
    emit encrypted();
    m_link->write(requestHeadOf(request(), "GET", std::nullopt, m_connections));
    emit requestSent();
}

void ChannelReply::onReadyRead() {
    // While the channel waits to go to its reading thread, what arrives stays in it for that thread.
    if (m_ended || m_lending || !m_link)
        return;
    if (!m_headRead) {
        // The head is looked for in small reads: what follows it stays in the channel, where a
        // large body is then read on a thread of its own.
        while (!m_headRead && !m_ended) {
            const QByteArray more = m_link->read(kHeadLimit);
            if (more.isEmpty())
                return;
            m_in += more;
            readHead();
        }
        // Bytes that came in the same read as the head are in m_in already, and no further
        // readiness need follow them, so the body is tried before reading again.
        if (m_ended || !readBody() || m_lending)
            return;
    }
    // Reads until the link has nothing left, as bytes held in the channel raise no new signal.
    // m_ended is tested before m_link is used, because endConnection() clears the link.
    for (QByteArray more; !m_ended && !(more = m_link->read(kHeadLimit)).isEmpty();) {
        m_in += more;
        if (!readBody() || m_lending)
            return;
    }
}

bool ChannelReply::readHead() {
    if (!takeHead())
        return false;
    emit metaDataChanged();
    // A slot of metaDataChanged() may have ended the reply.
    return !m_ended;
}

void ChannelReply::readBodyOnThread() {
    if (m_ended || !m_link)
        return;
    ChannelLink* link = std::exchange(m_link, nullptr);
    // Order matters: the link is silenced, then gives up its channel and watchers, and is deleted
    // only later, since this may run inside one of its signals.
    link->disconnect(this);
    std::shared_ptr<TlsChannel> channel = link->release();
    const QString host = link->host();
    const quint16 port = link->port();
    link->deleteLater();
    ChannelBodyCalls calls;
    calls.arrived = [this](QByteArray piece) { bodyArrived(std::move(piece)); };
    calls.switched = [this](qint64 handed) { bodySwitched(handed); };
    calls.landed = [this](qint64 bytes) { bodyLanded(bytes); };
    calls.ended = [this, host, port](ChannelBodyEnd end) { onBodyEnded(end, host, port); };
    lendingStarts();
    m_bodyReading = ChannelBodyReading::start(std::move(channel), m_bodyLeft, this, std::move(calls),
                                              m_connections && m_keepAlive);
    // A landing accepted before the thread existed is passed on now. With the body at file offset
    // 1000 and m_lentAt at 200, the thread writes from 1200.
    if (m_landingFd >= 0)
        m_bodyReading->landIn(m_landingFd, m_landingStart + m_lentAt, m_landingTurns);
}

void ChannelReply::onBodyEnded(const ChannelBodyEnd& end, const QString& host, quint16 port) {
    if (m_ended)
        return;
    // The thread's word is not enough: this reply's own count must have reached zero too.
    if (end.complete && m_bodyLeft == 0) {
        // Kept before complete(), so a request started as this reply completes can already take
        // the connection.
        if (end.kept && m_connections)
            m_connections->keep(new ChannelLink(end.kept, host, port));
        complete();
        return;
    }
    // Set before fail(), so whoever hears of the failure can already tell a write error from a
    // lost connection.
    m_landingError = end.writeError;
    fail(end.writeError ? UnknownNetworkError : RemoteHostClosedError, end.text);
}

bool ChannelReply::landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns) {
    // Every landing writes through a descriptor of its own: a write after the reply ended never
    // reaches a file the caller opened since under the same number.
    if (!acceptLanding(fd, bodyStart, std::move(turns), m_bodyReading != nullptr))
        return false;
    // `turns` was moved from above, so the member is passed. Without a reading yet,
    // readBodyOnThread() hands the landing over later.
    if (m_bodyReading)
        m_bodyReading->landIn(fd, bodyStart + m_lentAt, m_landingTurns);
    return true;
}

void ChannelReply::consumed(qint64 taken) {
    if (m_bodyReading)
        m_bodyReading->consumed(takenAhead(taken));
}

void ChannelReply::onLinkEnded(NetworkError code, const QString& text) {
    if (m_ended || m_lending)
        return;
    // The end is reported only when retryFresh() declines.
    if (retryFresh())
        return;
    connectionEnded(code, text);
}

void ChannelReply::dropConnection() {
    m_link->disconnect(this);
    m_link->deleteLater();
    m_link = nullptr;
}

void ChannelReply::keepConnection() {
    // idle() rejects a link with unread bytes, which the next request would take for the start of
    // its answer.
    if (!m_link || !m_connections || !m_keepAlive || !wholeAnswer() || !m_link->idle())
        return;
    ChannelLink* link = std::exchange(m_link, nullptr);
    link->disconnect(this);
    m_connections->keep(link);
}

void ChannelReply::endConnection() {
    if (m_bodyReading)
        m_bodyReading->stop();
    if (!m_link)
        return;
    // May run inside one of the link's own signals: it goes once that has returned, and its
    // connection with it.
    m_link->disconnect(this);
    m_link->deleteLater();
    m_link = nullptr;
}

} // namespace parvolan::http
