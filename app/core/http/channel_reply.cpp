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
    QMetaObject::invokeMethod(this, &ChannelReply::start, Qt::QueuedConnection);
}

ChannelReply::~ChannelReply() {
    if (m_bodyReading)
        m_bodyReading->stop();
}

void ChannelReply::start() {
    if (m_ended)
        return;
    if (m_connections) {
        if (ChannelLink* kept = m_connections->takeChannel(url().host(), quint16(url().port(443)))) {
            m_link = kept;
            m_link->setParent(this);
            m_reused = true;
            wire();
            onEncrypted();
            return;
        }
    }
    connectFresh();
}

void ChannelReply::connectFresh() {
    if (m_ended)
        return;
    const QUrl target = url();
    const CertificateCheck trusted = m_trusted;
    // The very check the caller gave, on the leaf as presented: no authority vouches for it.
    const LeafCheck leaf = [trusted, target](const QByteArray& der) {
        return trusted && trusted(target, QSslCertificate(der, QSsl::Der));
    };
    m_link = new ChannelLink(target.host(), quint16(target.port(443)), leaf, this);
    wire();
    emit socketStartedConnecting();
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
    // A kept connection may hold nothing yet: its answer wakes it.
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
        if (m_ended || !readBody() || m_lending)
            return;
    }
    for (QByteArray more; !m_ended && !(more = m_link->read(kHeadLimit)).isEmpty();) {
        m_in += more;
        if (!readBody() || m_lending)
            return;
    }
}

bool ChannelReply::readHead() {
    AnswerHead head;
    const HeadRead read = readAnswerHead(m_in, kHeadLimit, head);
    if (read.how == HeadRead::How::failed)
        fail(ProtocolFailure, read.failure);
    if (read.how != HeadRead::How::done)
        return false;
    m_keepAlive = head.keepAlive;
    applyHead(head);
    m_body = head.body;
    m_bodyLeft = head.length;
    m_headRead = true;
    emit metaDataChanged();
    return !m_ended;
}

bool ChannelReply::readBody() {
    switch (m_body) {
    case AnswerBody::none:
        complete();
        return false;
    case AnswerBody::untilClose:
        deliver(std::exchange(m_in, {}));
        return true;
    case AnswerBody::length: {
        const qint64 take = std::min<qint64>(m_bodyLeft, m_in.size());
        m_bodyLeft -= take;
        // Bytes past the announced length are not part of this answer, and a connection that
        // carries them is out of step for the next one.
        if (m_in.size() > take)
            m_keepAlive = false;
        deliver(m_in.left(take));
        m_in.clear();
        if (m_bodyLeft == 0 && !m_ended)
            complete();
        if (!m_ended && m_bodyLeft >= kThreadedBodyFrom) {
            // Lent from the event loop, once the link's own signal has returned.
            m_lending = true;
            QMetaObject::invokeMethod(this, &ChannelReply::readBodyOnThread, Qt::QueuedConnection);
        }
        return !m_ended;
    }
    case AnswerBody::chunked: {
        QByteArray decoded;
        const ChunkedBody::Step step = m_chunks.feed(m_in, decoded);
        if (step == ChunkedBody::Step::failed) {
            fail(ProtocolFailure, tr("The answer's chunks are malformed"));
            return false;
        }
        deliver(std::move(decoded));
        if (step == ChunkedBody::Step::ended && !m_ended)
            complete();
        return !m_ended;
    }
    }
    return false;
}

void ChannelReply::readBodyOnThread() {
    if (m_ended || !m_link)
        return;
    m_heldAtLend = answerHeld();
    ChannelLink* link = std::exchange(m_link, nullptr);
    link->disconnect(this);
    std::shared_ptr<TlsChannel> channel = link->release();
    const QString host = link->host();
    const quint16 port = link->port();
    link->deleteLater();
    ChannelBodyCalls calls;
    calls.arrived = [this](QByteArray piece) {
        if (m_ended)
            return;
        m_bodyLeft -= piece.size();
        deliver(std::move(piece));
    };
    calls.switched = [this](qint64 handed) {
        if (!m_ended)
            m_landedFrom = m_lentAt + handed;
    };
    calls.landed = [this](qint64 bytes) {
        if (m_ended)
            return;
        m_bodyLeft -= bytes;
        m_landedBytes += bytes;
        emit landed(bytes);
    };
    calls.ended = [this, host, port](ChannelBodyEnd end) {
        if (m_ended)
            return;
        if (end.complete && m_bodyLeft == 0) {
            if (end.kept && m_connections)
                m_connections->keep(new ChannelLink(std::move(end.kept), host, port));
            complete();
            return;
        }
        m_landingError = end.writeError;
        fail(end.writeError ? UnknownNetworkError : RemoteHostClosedError, end.text);
    };
    m_lentAt = delivered();
    m_bodyReading = ChannelBodyReading::start(std::move(channel), m_bodyLeft, this, std::move(calls),
                                              m_connections && m_keepAlive);
    if (m_landingFd >= 0)
        m_bodyReading->landIn(m_landingFd, m_landingStart + m_lentAt);
}

bool ChannelReply::landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex>) {
    // Asked as soon as the head is known, or while the body's thread reads. Every landing into
    // one file writes through its own descriptor, at its own places: no turns are needed.
    const bool threaded = m_lending || m_bodyReading ||
                          (m_headRead && m_body == AnswerBody::length && m_bodyLeft >= kThreadedBodyFrom);
    if (m_ended || fd < 0 || m_landingFd >= 0 || !threaded)
        return false;
    m_landingFd = fd;
    m_landingStart = bodyStart;
    if (m_bodyReading)
        m_bodyReading->landIn(fd, bodyStart + m_lentAt);
    return true;
}

void ChannelReply::consumed(qint64 taken) {
    if (!m_bodyReading)
        return;
    // Bytes held before the channel went to its thread were never counted ahead there.
    const qint64 early = std::min(m_heldAtLend, taken);
    m_heldAtLend -= early;
    m_bodyReading->consumed(taken - early);
}

void ChannelReply::onLinkEnded(NetworkError code, const QString& text) {
    if (m_ended || m_lending)
        return;
    if (retryFresh())
        return;
    if (m_headRead && m_body == AnswerBody::untilClose && code == RemoteHostClosedError) {
        complete();
        return;
    }
    fail(code, text);
}

bool ChannelReply::retryFresh() {
    // A kept connection the other side closed while it waited fails before any of the answer:
    // the request goes again, once, on a new connection.
    if (!m_reused || m_headRead || !m_in.isEmpty())
        return false;
    m_reused = false;
    m_link->disconnect(this);
    m_link->deleteLater();
    m_link = nullptr;
    QMetaObject::invokeMethod(this, &ChannelReply::connectFresh, Qt::QueuedConnection);
    return true;
}

void ChannelReply::complete() {
    if (m_ended)
        return;
    m_ended = true;
    const bool whole = m_headRead && m_body != AnswerBody::chunked && m_body != AnswerBody::untilClose && m_bodyLeft == 0;
    if (m_link && m_connections && m_keepAlive && whole && m_in.isEmpty() && m_link->idle()) {
        ChannelLink* link = std::exchange(m_link, nullptr);
        link->disconnect(this);
        m_connections->keep(link);
    }
    endLink();
    setFinished(true);
    emit finished();
}

void ChannelReply::fail(NetworkError code, const QString& text) {
    if (m_ended)
        return;
    m_ended = true;
    endLink();
    setError(code, text);
    emit errorOccurred(code);
    setFinished(true);
    emit finished();
}

void ChannelReply::abort() {
    fail(OperationCanceledError, tr("Operation canceled"));
}

void ChannelReply::endLink() {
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
