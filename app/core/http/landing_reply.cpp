#include "app/core/http/landing_reply.h"

#include <algorithm>

namespace parvolan::http {

void LandingReply::applyHead(const AnswerHead& head) {
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reason));
    for (const auto& [name, value] : head.headers)
        setRawHeader(name, value);
}

void LandingReply::deliver(QByteArray bytes) {
    if (bytes.isEmpty())
        return;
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

} // namespace parvolan::http
