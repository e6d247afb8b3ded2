#pragma once

// A connection whose TLS is OpenSSL's own (openssl_tls.h), seen by the rest of the program as the
// socket it already knows: heads, answers, web sockets and the lingering close read and write it
// as they would any socket, on the event loop, while the bodies go past it to a thread of their
// own (lend/giveBack). It holds what it decrypted until it is read, and what it was given to
// write until OpenSSL took it.

#include "app/core/http/openssl_tls.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <memory>

namespace parvolan::http {

class ChannelSocket : public QTcpSocket {
    Q_OBJECT
public:
    // Takes the accepted `descriptor` of a server's connection; the handshake waits for
    // startServerEncryption().
    ChannelSocket(std::shared_ptr<TlsContext> context, int descriptor, QObject* parent = nullptr);
    ~ChannelSocket() override;

    void startServerEncryption();
    bool isEncrypted() const { return m_open; }

    // For a body's thread: the channel, which nothing here reads, writes or watches until
    // giveBack(), never called while the thread may still use it. What this socket already
    // decrypted is not in the channel any more: read it first. Lend only with nothing left to
    // write. The thread holds the channel too, so this socket may go first.
    std::shared_ptr<TlsChannel> lend();
    void giveBack();
    // A close or an abort was asked while the channel is lent: the body's thread is to let go of
    // it, and the connection ends when it is back.
    bool recalled() const { return m_lent && m_closeWhenBack; }

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void setReadBufferSize(qint64 size) override;
    qintptr socketDescriptor() const override;
    void setSocketOption(QAbstractSocket::SocketOption option, const QVariant& value) override;
    QVariant socketOption(QAbstractSocket::SocketOption option) override;
    // Both end the connection after what is waiting to be written, as far as the system takes it
    // at once, and a goodbye.
    void disconnectFromHost() override;
    void close() override;
    bool waitForConnected(int msecs = 30000) override;
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;
    bool waitForDisconnected(int msecs = 30000) override;

signals:
    void encrypted();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 readLineData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Moves the handshake, the writes and the reads as far as the connection lets them, and says
    // what came of it. Answers whether anything was read or written.
    bool pump();
    void pumpLater();
    void watch();
    qint64 buffered() const { return m_in.size() - m_inAt; }
    // The connection is over: from the other side (`error`), or from this one.
    void ended(QAbstractSocket::SocketError error, const QString& why);
    void shut();
    bool waitOnDescriptor(short events, int msecs);

    std::shared_ptr<TlsChannel> m_channel;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QByteArray m_in;
    qsizetype m_inAt = 0;
    QByteArray m_out;
    qsizetype m_outAt = 0;
    qint64 m_readLimit = 0;
    bool m_handshaking = false;
    bool m_open = false;
    bool m_lent = false;
    bool m_peerDone = false;     // the other side ended: nothing more to read
    // OpenSSL needs the descriptor the other way round before it writes (reads) more.
    bool m_writeNeedsRead = false;
    bool m_readNeedsWrite = false;
    bool m_pumpQueued = false;
    bool m_closeWhenBack = false;
    bool m_emittingReadyRead = false;
};

} // namespace parvolan::http
