#pragma once

#include "app/core/http/answer_head.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>

#include <memory>
#include <mutex>

namespace parvolan::http {

// The answer side shared by the direct replies, whichever TLS engine carries them: the answer's
// head as the network manager's replies tell it, the body handed over in the pieces it came in,
// and, once asked, the body written into a file by the thread that decrypts it.
class LandingReply : public QNetworkReply {
    Q_OBJECT
public:
    using QNetworkReply::QNetworkReply;

    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // From now on the body's bytes go into the open file `fd`, the body's first byte at
    // `bodyStart`, written by the thread that decrypts them; bytes that arrived before stay to
    // be read as usual, and `landed` tells of the bytes on disk after them. False (and nothing
    // changes) when the body is not read on a thread. True promises nothing landed: a body that
    // came whole with its head is all handed over. The file must stay open until the reply
    // finished.
    virtual bool landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns = {}) = 0;
    // Where the landed bytes begin in the body, or -1 until every byte before them was handed
    // over to be read; how many landed; the system's error when a write into the file failed.
    qint64 landedFrom() const { return m_landedFrom; }
    qint64 landedBytes() const { return m_landedBytes; }
    int landingError() const { return m_landingError; }

signals:
    void landed(qint64 bytes);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }
    // The caller took `bytes` of what was handed over.
    virtual void consumed(qint64 bytes) { Q_UNUSED(bytes); }

    // Tells the answer's status and headers as the network manager's replies do.
    void applyHead(const AnswerHead& head);
    void deliver(QByteArray bytes);
    qint64 answerHeld() const { return m_answerHeld; }
    qint64 delivered() const { return m_delivered; }

    bool m_ended = false;
    qint64 m_landedFrom = -1;
    qint64 m_landedBytes = 0;
    int m_landingError = 0;

private:
    // The answer's body not yet read by the caller: pieces as they came, and how much of the
    // first one was read.
    QList<QByteArray> m_answer;
    qsizetype m_answerRead = 0;
    qint64 m_answerHeld = 0;
    qint64 m_delivered = 0; // body bytes handed over to be read
};

} // namespace parvolan::http
