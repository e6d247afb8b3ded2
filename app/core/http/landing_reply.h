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

    void abort() override;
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

    // Most bytes of the answer's head; a longer head is a protocol failure.
    static constexpr qsizetype kHeadLimit = 64 * 1024;
    // An answer body of a known length from this size on is read on a thread of its own.
    static constexpr qint64 kThreadedBodyFrom = 1024 * 1024;

signals:
    void landed(qint64 bytes);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }
    // The caller took `bytes` of what was handed over.
    virtual void consumed(qint64 bytes) { Q_UNUSED(bytes); }

    // Puts the request on a connection: an idle kept one to the same place when the pool has one,
    // where it goes at once, else a new one. Runs from the event loop, so that the caller can
    // connect to every signal first.
    void startRequest();
    // The request on a new connection, unless the reply ended meanwhile.
    void connectFresh();
    // A kept connection the other side closed while it waited fails before any of the answer:
    // the request goes again, once, on a new connection. False when that does not apply.
    bool retryFresh();
    // Each engine's own steps of those: takes an idle kept connection to the request's place
    // into this reply (false, doing nothing, when the pool has none); makes a new connection,
    // listened to and connecting; listens to the connection's signals; sends the request once
    // the connection is encrypted; lets go of the connection at once, from inside one of its
    // own signals, before the request goes again.
    virtual bool takeKeptConnection() = 0;
    virtual void openFreshConnection() = 0;
    virtual void wire() = 0;
    virtual void onEncrypted() = 0;
    virtual void dropConnection() = 0;

    // The answer was read whole: the reply finishes, its connection kept or ended.
    void complete();
    void fail(NetworkError code, const QString& text);
    // The connection ended with `code`: the end of an answer read until close, else a failure.
    void connectionEnded(NetworkError code, const QString& text);
    // Hands the connection to its pool when the answer leaves it fit for another request.
    virtual void keepConnection() {}
    // Ends what is left of the connection and of the threads moving its bodies.
    virtual void endConnection() = 0;
    // Hands the connection, with the rest of the body, to a thread of its own; called from the
    // event loop, never inside one of the connection's own signals.
    virtual void readBodyOnThread() = 0;

    // Takes the answer's head off `m_in` once it is whole, and tells its status and headers as
    // the network manager's replies do (not yet metaDataChanged). False until then, and when the
    // head is not HTTP, which fails the reply.
    bool takeHead();
    // Hands over what `m_in` holds of the body and ends the reply when the body is whole; a long
    // body of known length goes on to its thread. False once the reply ended or nothing more is
    // to be read here.
    bool readBody();
    // The answer was read whole and leaves its connection ready for another.
    bool wholeAnswer() const;

    // Records a landing asked for; false when the body is not read on a thread (`reading`: its
    // thread runs) or a landing was asked before.
    bool acceptLanding(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns, bool reading);
    // Before the body's thread starts: where it begins in the body, and what was held till then.
    void lendingStarts();
    // Of `taken` bytes the caller just read, those the body's thread counted ahead.
    qint64 takenAhead(qint64 taken);
    // From the body's thread, on the event loop: a piece, the bytes handed over before landing
    // began, bytes on disk.
    void bodyArrived(QByteArray piece);
    void bodySwitched(qint64 handedBefore);
    void bodyLanded(qint64 bytes);

    void deliver(QByteArray bytes);

    bool m_ended = false;
    bool m_reused = false; // the connection served an earlier request
    QByteArray m_in;       // received bytes not yet parsed
    bool m_headRead = false;
    AnswerBody m_body = AnswerBody::none;
    qint64 m_bodyLeft = 0;
    bool m_keepAlive = false; // the answer lets its connection serve another
    bool m_lending = false;   // the connection waits to go to the body's thread
    qint64 m_lentAt = 0;      // body bytes handed over before it went there
    int m_landingFd = -1;
    qint64 m_landingStart = 0;
    std::shared_ptr<std::mutex> m_landingTurns;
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
    qint64 m_heldAtLend = 0;
    ChunkedBody m_chunks;
};

} // namespace parvolan::http
