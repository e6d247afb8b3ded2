#pragma once

#include "app/services/cast/cast_frames.h"
#include "app/services/cast/cast_target.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSslSocket;

namespace parvolan {

// The channel could not be opened.
class CastConnectError : public std::runtime_error {
public:
    enum class Reason { timedOut, socket, certificateChanged };
    CastConnectError(Reason reason, const QString& detail);
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// The TLS connection to a cast receiver's control port, carrying framed messages both ways.
// Receivers present self-signed certificates that no authority vouches for, so none is checked
// against one; a caller that has met the receiver before hands the fingerprint it saw then and
// a different certificate is refused.
class CastChannel : public QObject {
    Q_OBJECT
public:
    struct Options {
        Millis connectTimeout{8'000};
        WallClock clock = systemWallClock();
        // The SHA-256 of the certificate this receiver presented before (lower-case hex).
        std::optional<QString> pinnedFingerprint = {};
    };

    static inline const QString kSender = QStringLiteral("sender-0");
    static inline const QString kReceiver = QStringLiteral("receiver-0");

    // Throws CastConnectError.
    static Task<std::unique_ptr<CastChannel>> connect(QString host, quint16 port, Options options);
    ~CastChannel() override;

    // Sends `payload` from the sender; nothing on a closed channel. A failed write closes the
    // channel; this never throws.
    void send(const QString& ns, const QJsonObject& payload, const QString& destination = kReceiver);
    // Idempotent: the first call closes the socket and says `closed`.
    void close();
    bool isClosed() const { return m_closed; }
    // Wall-clock time at which bytes last arrived (or the channel opened).
    qint64 lastHeard() const { return m_lastHeard; }
    // The SHA-256 of the certificate the receiver presented, for the caller to remember.
    const QString& certificateFingerprint() const { return m_fingerprint; }

signals:
    void messageReceived(const parvolan::CastMessage& message);
    void closed();

private:
    CastChannel(std::unique_ptr<QSslSocket> socket, WallClock clock);
    void readAvailable();

    std::unique_ptr<QSslSocket> m_socket;
    WallClock m_clock;
    CastFrameReader m_reader;
    qint64 m_lastHeard = 0;
    bool m_closed = false;
    QString m_fingerprint;
};

} // namespace parvolan
