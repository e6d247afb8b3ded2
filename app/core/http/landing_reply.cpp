/*
 * Carries an answer from the raw bytes in `m_in` to the caller: the head becomes attributes and
 * headers, and the body is cut by its framing into pieces that queue until `readData` copies them
 * out. A long body of known length is posted to a thread instead, whose pieces and landed counts
 * come back on the event loop into the same counters. The reply ends once, through `complete` or
 * `fail`, and `m_ended` turns away what arrives later.
 */
#include "app/core/http/landing_reply.h"

#include <algorithm>

namespace parvolan::http {

void LandingReply::startRequest() {
    if (m_ended)
        return;
    if (takeKeptConnection()) {
        m_reused = true;
        wire();
        onEncrypted();
        return;
    }
    connectFresh();
}

void LandingReply::connectFresh() {
    if (m_ended)
        return;
    emit socketStartedConnecting();
    openFreshConnection();
}

bool LandingReply::retryFresh() {
    if (!m_reused || m_headRead || !m_in.isEmpty())
        return false;
    // Cleared so that a failure of the new connection is final and does not bring another retry.
    m_reused = false;
    dropConnection();
    QMetaObject::invokeMethod(this, &LandingReply::connectFresh, Qt::QueuedConnection);
    return true;
}

bool LandingReply::takeHead() {
    AnswerHead head;
    const HeadRead read = readAnswerHead(m_in, kHeadLimit, head);
    if (read.how == HeadRead::How::failed)
        fail(ProtocolFailure, read.failure);
    if (read.how != HeadRead::How::done)
        return false;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reason));
    for (const auto& [name, value] : std::as_const(head.headers))
        setRawHeader(name, value);
    m_keepAlive = head.keepAlive;
    m_body = head.body;
    m_bodyLeft = head.length;
    m_headRead = true;
    return true;
}

bool LandingReply::readBody() {
    switch (m_body) {
    case AnswerBody::none:
        complete();
        return false;
    case AnswerBody::untilClose:
        // Nothing here completes such an answer; `connectionEnded` does when the other side
        // closes.
        deliver(std::exchange(m_in, {}));
        return true;
    case AnswerBody::length: {
        // With 100 bytes left and 130 received, 100 are delivered, 30 are dropped and the
        // connection is not kept.
        const qint64 take = std::min<qint64>(m_bodyLeft, m_in.size());
        m_bodyLeft -= take;
        // Bytes past the announced length are not part of this answer, and a connection that
        // carries them is out of step for the next one.
        if (m_in.size() > take)
            m_keepAlive = false;
        deliver(m_in.left(take));
        m_in.clear();
        // `deliver` emits `readyRead`, and a slot may abort the reply there, so `m_ended` is
        // looked at again after it.
        if (m_bodyLeft == 0 && !m_ended)
            complete();
        // What is left counts, not the announced length: a body of exactly 1 MiB stays here if its
        // first byte came with the head.
        if (!m_ended && m_bodyLeft >= kThreadedBodyFrom) {
            // Moved once the connection's own signal has returned: its TLS engine is still busy.
            m_lending = true;
            QMetaObject::invokeMethod(this, [this] { readBodyOnThread(); }, Qt::QueuedConnection);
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

bool LandingReply::wholeAnswer() const {
    // A chunked answer or one read until close never passes, however completely it was read.
    return m_headRead && (m_body == AnswerBody::length || m_body == AnswerBody::none) && m_bodyLeft == 0 &&
           m_in.isEmpty();
}

bool LandingReply::acceptLanding(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns, bool reading) {
    // Asked as soon as the head is known (the caller may hear of it before the body is looked
    // at), or while the body's thread reads.
    const bool threaded =
        m_lending || reading || (m_headRead && m_body == AnswerBody::length && m_bodyLeft >= kThreadedBodyFrom);
    if (m_ended || fd < 0 || m_landingFd >= 0 || !threaded)
        return false;
    m_landingFd = fd;
    m_landingStart = bodyStart;
    m_landingTurns = std::move(turns);
    return true;
}

void LandingReply::lendingStarts() {
    m_heldAtLend = m_answerHeld;
    m_lentAt = m_delivered;
}

qint64 LandingReply::takenAhead(qint64 taken) {
    // Bytes held before the connection went to its thread were never counted ahead there.
    const qint64 early = std::min(m_heldAtLend, taken);
    m_heldAtLend -= early;
    return taken - early;
}

void LandingReply::bodyArrived(QByteArray piece) {
    if (m_ended)
        return;
    m_bodyLeft -= piece.size();
    deliver(std::move(piece));
}

void LandingReply::bodySwitched(qint64 handedBefore) {
    if (!m_ended)
        m_landedFrom = m_lentAt + handedBefore;
}

void LandingReply::bodyLanded(qint64 bytes) {
    if (m_ended)
        return;
    // Landed bytes skip the queue and `m_delivered`, but still count towards the end of the body.
    m_bodyLeft -= bytes;
    m_landedBytes += bytes;
    emit landed(bytes);
}

void LandingReply::complete() {
    if (m_ended)
        return;
    // Set first, so that whatever the next steps set off finds the reply ended. The connection is
    // offered to its pool before the rest of it is ended.
    m_ended = true;
    keepConnection();
    endConnection();
    setFinished(true);
    emit finished();
}

void LandingReply::fail(NetworkError code, const QString& text) {
    if (m_ended)
        return;
    m_ended = true;
    endConnection();
    setError(code, text);
    emit errorOccurred(code);
    setFinished(true);
    emit finished();
}

void LandingReply::abort() {
    fail(OperationCanceledError, tr("Operation canceled"));
}

void LandingReply::deliver(QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    // Both counts rise before the signal, so a slot that reads at once sees the right
    // `bytesAvailable`.
    m_answerHeld += bytes.size();
    m_delivered += bytes.size();
    m_answer.append(std::move(bytes));
    emit readyRead();
}

qint64 LandingReply::bytesAvailable() const {
    return m_answerHeld + QNetworkReply::bytesAvailable();
}

qint64 LandingReply::readData(char* data, qint64 maxSize) {
    qint64 taken = 0;
    // One read may span pieces: from pieces of 100 and 50, a read of 120 uses up the first and
    // leaves `m_answerRead` at 20 in the second.
    while (taken < maxSize && !m_answer.isEmpty()) {
        const QByteArray& first = m_answer.constFirst();
        const qint64 take = std::min<qint64>(maxSize - taken, first.size() - m_answerRead);
        std::copy_n(first.constData() + m_answerRead, take, data + taken);
        taken += take;
        m_answerRead += take;
        if (m_answerRead == first.size()) {
            m_answer.removeFirst();
            m_answerRead = 0;
        }
    }
    if (taken == 0)
        return m_ended ? -1 : 0;
    m_answerHeld -= taken;
    consumed(taken);
    return taken;
}

void LandingReply::connectionEnded(NetworkError code, const QString& text) {
    // Any other error fails even an answer read until close, since its end cannot then be told
    // from a cut.
    if (m_headRead && m_body == AnswerBody::untilClose && code == RemoteHostClosedError)
        complete();
    else
        fail(code, text);
}

} // namespace parvolan::http
