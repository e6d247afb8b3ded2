#pragma once

#include "app/core/http/channel_sending.h"
#include "app/core/http/landing_reply.h"
#include "app/core/http/unacknowledged.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslCertificate>

#include <atomic>
#include <functional>
#include <memory>

class QFileDevice;

namespace parvolan::http {

class ChannelLink;

// A request whose body is read from a file, on a connection of its own whose TLS is OpenSSL's
// (channel_link.h), seen by its caller as an ordinary network reply. The body goes from the file
// through OpenSSL onto the connection on a thread of its own (channel_sending.h): no socket
// object's buffers in between, and the event loop only hears how far it got. Progress counts what
// the other side acknowledged, as with any upload. The answer, short for an upload, is read on the
// event loop once the body went, or as soon as it comes: an early answer ends the body.
// One request per connection.
class ChannelUpload : public LandingReply {
    Q_OBJECT
public:
    // Answers whether the certificate presented for `url` is the trusted one; asked during the
    // handshake, before any byte of the request goes.
    using CertificateCheck = std::function<bool(const QUrl& url, const QSslCertificate& presented)>;

    // Whether `body` can go this way: a file open with a number of its own, read at positions.
    static bool carries(const QIODevice* body);

    // Starts from the event loop, so the caller can connect to every signal first. `body` is
    // read from its current position for `length` bytes; it is not owned, and may close at any
    // time: the sending reads through a descriptor of its own.
    ChannelUpload(const QNetworkRequest& request, QFileDevice* body, qint64 length, CertificateCheck trusted,
                  QObject* parent = nullptr);
    ~ChannelUpload() override;

    // An upload's answer is read here, never landed.
    bool landIn(int, qint64, std::shared_ptr<std::mutex> = {}) override { return false; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // One request per connection: an upload's body goes once, on a connection of its own.
    bool takeKeptConnection() override { return false; }
    void openFreshConnection() override;
    void dropConnection() override;
    void onEncrypted() override;
    void sendBody();
    static Task<void> sendFrom(QPointer<ChannelUpload> self, std::shared_ptr<TlsChannel> channel, int fd,
                               qint64 offset, qint64 length);
    void onMoved(qint64 bytes);
    void onSent(const ChannelSendingEnd& end, std::shared_ptr<TlsChannel> channel);
    void syncSource();
    void reportProgress();
    void wire() override;
    void onReadyRead();
    void onLinkEnded(NetworkError code, const QString& text);
    bool readHead();
    void readBodyOnThread() override;
    void endConnection() override;

    QPointer<QFileDevice> m_source;
    qint64 m_sourceStart = 0;
    qint64 m_length = 0;
    CertificateCheck m_trusted;
    ChannelLink* m_link = nullptr;
    bool m_headOut = false;   // the request's head was queued
    bool m_bodyGoing = false; // the body's thread was started
    int m_descriptor = -1;    // the connection's, for the system's count of what is unacknowledged
    qint64 m_handed = 0;      // body bytes the system took
    UploadSteps m_steps;
    QBasicTimer m_ackCheck;
    // Set once the reply ended or went: the sending stops.
    std::shared_ptr<std::atomic_bool> m_over = std::make_shared<std::atomic_bool>(false);
};

} // namespace parvolan::http
