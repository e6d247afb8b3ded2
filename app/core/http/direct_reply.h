#pragma once

#include "app/core/http/direct_connections.h"
#include "app/core/http/landing_reply.h"
#include "app/core/http/unacknowledged.h"
#include "app/core/http/http_tls_pump.h"
#include "app/core/http/tls_body_reader.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>
#include <memory>

class QSslSocket;

namespace parvolan::http {

// An HTTP/1.1 client for one request over its own TLS connection, seen by its caller as an
// ordinary network reply. The
// network manager's one HTTP thread moves every body in small pieces with a thread hop each,
// which caps a large transfer far below what the link carries. Here a streamed request body goes
// straight into the socket, a little ahead of the system; a large one read from a file is
// encrypted and written on a socket thread of its own, and a large answer body is read on one
// and handed over in large pieces.
//
// One request per connection ("connection: close"), unless the reply is given a pool of kept
// connections: a bodyless request then goes on an idle one to the same place when there is one,
// and its connection goes back to the pool once the answer was read whole. The answer's head,
// body (by length, chunked or until close) and failures are reported with the same signals,
// attributes and error codes the manager's replies use.
class DirectReply : public LandingReply {
    Q_OBJECT
public:
    // Answers whether the certificate presented for `url` is the trusted one.
    using CertificateCheck = std::function<bool(const QUrl& url, const QSslCertificate& presented)>;

    // Starts from the event loop, so the caller can connect to every signal first. `body` is
    // read from its current position for `length` bytes; it is not owned. Without a body (none,
    // and a length of 0) the request is a GET unless the request's custom verb says otherwise.
    DirectReply(const QNetworkRequest& request, QIODevice* body, qint64 length, CertificateCheck trusted,
                    QObject* parent = nullptr, DirectConnections* connections = nullptr);
    ~DirectReply() override;

    bool landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns = {}) override;

protected:
    void consumed(qint64 bytes) override;
    void sslConfigurationImplementation(QSslConfiguration& configuration) const override;
    void timerEvent(QTimerEvent* event) override;

private:
    using Body = AnswerBody;

    bool takeKeptConnection() override;
    void openFreshConnection() override;
    void dropConnection() override;
    void wire() override;
    void onSslErrors(const QList<QSslError>& errors);
    void onEncrypted() override;
    void onWritten();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();

    QByteArray requestHead() const;
    void sendMore();
    void reportProgress();
    bool readHead();
    void readBodyOnThread() override;
    bool sendsOnThread() const;
    void sendBodyOnThread();
    void onSendingMoved(const http::TlsSendingProgress& now);
    void onBodySent(const http::TlsSendingEnd& end);
    void syncSource();
    void onBodyEnded(const http::TlsBodyEnd& end);
    void keepConnection() override;
    void endConnection() override;
    bool reusable() const;

    QPointer<QIODevice> m_source;
    qint64 m_length = 0;
    CertificateCheck m_trusted;
    QSslSocket* m_socket = nullptr;
    QPointer<DirectConnections> m_connections;

    qint64 m_headSize = 0;
    qint64 m_queued = 0; // body bytes handed to the socket
    qint64 m_encryptedOut = 0;     // encrypted bytes the system took, handshake included
    qint64 m_encryptedAtStart = 0; // of those, the handshake's
    QBasicTimer m_ackCheck;
    QByteArray m_piece; // the one buffer every piece of the body is read into
    UploadSteps m_steps;
    bool m_sending = false;
    // While a socket thread sends the body from the source's file; the socket is then no longer
    // this reply's, and what progress needs of it comes from that thread's reports.
    std::shared_ptr<http::TlsSending> m_bodySending;
    bool m_lendingSend = false;
    QMetaObject::Connection m_sourceClosing;
    qint64 m_sourceStart = 0; // the source's position when the socket went to its thread
    qint64 m_queuedAtLend = 0;
    qint64 m_encryptedAtLend = 0;
    qint64 m_lentWaiting = 0; // bytes waiting in the lent socket, as last reported
    int m_descriptor = -1;    // the connection's, for the system's count of what is unacknowledged

    // While a socket thread reads the body; the socket is then no longer this reply's.
    std::shared_ptr<http::TlsBodyReading> m_bodyReading;
    QSslConfiguration m_lentConfiguration;
};

} // namespace parvolan::http
