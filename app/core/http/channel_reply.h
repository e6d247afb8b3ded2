#pragma once

#include "app/core/http/channel_body_reading.h"
#include "app/core/http/direct_connections.h"
#include "app/core/http/landing_reply.h"

#include <QPointer>
#include <QSslCertificate>

#include <functional>
#include <memory>

namespace parvolan::http {

class ChannelLink;

// A GET on a connection of its own whose TLS is OpenSSL's (channel_link.h), seen by its caller
// as an ordinary network reply: for the bulk reads of a download, whose bodies Qt's socket would
// copy three times before the caller saw them. A long body of known length is read on a thread of
// its own, which decrypts it straight into the landing buffer once the caller asks for it in a
// file. Heads, short answers, chunked or open-ended bodies are read on the event loop.
//
// With a pool of kept connections the GET goes on an idle one to the same place when there is
// one, once again on a new one when that turns out to be closed, and its connection goes back
// to the pool once the answer was read whole.
class ChannelReply : public LandingReply {
    Q_OBJECT
public:
    // Answers whether the certificate presented for `url` is the trusted one; asked during the
    // handshake, before any byte of the answer is read.
    using CertificateCheck = std::function<bool(const QUrl& url, const QSslCertificate& presented)>;

    // Starts from the event loop, so the caller can connect to every signal first.
    ChannelReply(const QNetworkRequest& request, CertificateCheck trusted, QObject* parent = nullptr,
                 DirectConnections* connections = nullptr);
    ~ChannelReply() override;

    bool landIn(int fd, qint64 bodyStart, std::shared_ptr<std::mutex> turns = {}) override;

protected:
    void consumed(qint64 bytes) override;

private:
    bool takeKeptConnection() override;
    void openFreshConnection() override;
    void dropConnection() override;
    void wire() override;
    void onEncrypted() override;
    void onReadyRead();
    void onLinkEnded(NetworkError code, const QString& text);
    bool readHead();
    void readBodyOnThread() override;
    void onBodyEnded(const ChannelBodyEnd& end, const QString& host, quint16 port);
    void keepConnection() override;
    void endConnection() override;

    CertificateCheck m_trusted;
    QPointer<DirectConnections> m_connections;
    ChannelLink* m_link = nullptr;
    // While a thread of its own reads the body; the connection is then no longer this reply's.
    std::shared_ptr<ChannelBodyReading> m_bodyReading;
};

} // namespace parvolan::http
