#pragma once

#include "app/services/cast/cast_channel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace parvolan {

// Keeps a receiver's channel alive and notices when the receiver goes quiet: opens the virtual
// connection to the platform receiver, answers its pings, pings it every interval while bytes
// keep arriving, and says `lost` once when none arrived for longer than the silence allowed.
class CastHeartbeat : public QObject {
    Q_OBJECT
public:
    static inline const QString kConnectionNs = QStringLiteral("urn:x-cast:com.google.cast.tp.connection");
    static inline const QString kHeartbeatNs = QStringLiteral("urn:x-cast:com.google.cast.tp.heartbeat");

    struct Options {
        Millis interval{5'000};
        Millis silence{20'000};
        WallClock clock = systemWallClock();
    };

    // `targetName` names the receiver in the failure sentence.
    CastHeartbeat(CastChannel& channel, QString targetName, Options options, QObject* parent = nullptr);

    // Sends CONNECT and starts pinging.
    void start();
    void stop();
    // One beat: what the timer runs, public so a test with its own clock can beat by hand.
    void beat();

signals:
    // "<name> stopped answering"; said once, and the beat stops.
    void lost(const QString& error);

private:
    void onMessage(const CastMessage& message);

    QPointer<CastChannel> m_channel;
    QString m_targetName;
    Options m_options;
    QTimer m_timer;
    bool m_lost = false;
};

} // namespace parvolan
