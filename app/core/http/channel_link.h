#pragma once

#include "app/core/http/openssl_tls.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QSslCertificate;
class QUrl;

namespace parvolan::http {

// A client's connection whose TLS is OpenSSL's from its first byte (openssl_tls.h), watched on
// the event loop while it dials, shakes hands and carries heads; a long body is read by handing
// its channel to a thread of its own.
class ChannelLink : public QObject {
    Q_OBJECT
public:
    // Dials `host`:`port` (an address, or a name looked up first), always directly, and shakes
    // hands: the server's leaf must pass `check`, or the handshake fails before any byte of the
    // answer is read.
    ChannelLink(const QString& host, quint16 port, LeafCheck check, QObject* parent = nullptr);
    // An encrypted channel given back, by a body's thread, for the connection's next request.
    ChannelLink(std::shared_ptr<TlsChannel> channel, const QString& host, quint16 port, QObject* parent = nullptr);
    ~ChannelLink() override;
    // Dials the place `target` names, its leaf judged by `trusted` as presented: no authority
    // vouches for it.
    static ChannelLink* toTrusted(const QUrl& target,
                                  const std::function<bool(const QUrl&, const QSslCertificate&)>& trusted,
                                  QObject* parent);

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isEncrypted() const { return m_channel && m_channel->encrypted(); }
    // Encrypted, open and with nothing unread: fit to carry a request.
    bool idle() const;
    QByteArray peerLeafDer() const;

    // Queues `bytes` to go out once the link is encrypted.
    void write(const QByteArray& bytes);
    // Everything queued was taken by the engine and the system.
    bool flushed() const { return m_out.isEmpty(); }
    // Up to `max` decrypted bytes; empty when none are there now. An end met here is told by
    // `ended` from the event loop.
    QByteArray read(qint64 max);
    // Stops watching the connection: its channel, with every byte not yet read, is the caller's.
    std::shared_ptr<TlsChannel> release();

signals:
    void encrypted();
    void readyRead();
    // What was queued has all gone out, after a wait for room.
    void drained();
    // The connection could not be made, was refused, or ended; nothing more comes from it.
    void ended(QNetworkReply::NetworkError code, const QString& text);

private:
    void dial(const QString& address);
    void onConnected();
    void onReadable();
    void onWritable();
    void shake();
    void flush();
    void end(QNetworkReply::NetworkError code, const QString& text);
    void watch(int fd);

    QString m_host;
    quint16 m_port = 0;
    LeafCheck m_check;
    int m_dialing = -1; // the descriptor until its connection is made
    std::shared_ptr<TlsChannel> m_channel;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QByteArray m_out;
    bool m_waitedForRoom = false;
    bool m_ended = false;
};

} // namespace parvolan::http
