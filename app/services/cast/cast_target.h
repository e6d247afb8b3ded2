#pragma once

#include "app/core/async/task.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

using Millis = std::chrono::milliseconds;
// Wall-clock milliseconds since the epoch; sessions and servers take one so tests can move time.
using WallClock = std::function<qint64()>;
WallClock systemWallClock();

// Which kind of receiver a target is, and so which session serves it.
enum class CastKind { parvolan, chromecast, dlna };
// Where picture and sound play. The name travels to own devices.
enum class CastMode { both, soundThere, pictureThere };

QString castKindName(CastKind kind);
QString castModeName(CastMode mode);
// An unknown name is read as `both`: a newer sender's mode still plays whole.
CastMode castModeFromName(const QString& name);

// A receiver a cast can go to. Equal (and hashed) by id and kind only: a receiver found again
// under a new name is the same receiver.
struct CastTarget {
    QString id = {};
    QString name = {};
    CastKind kind = CastKind::dlna;
    std::optional<QString> model = {};
    std::optional<QHostAddress> host = {};
    int port = 0;
    bool pictures = false;
    bool sound = false;
    // Takes the mode with the media and plays a split cast by itself (own devices only).
    bool splits = false;
    // Where the description of a DLNA renderer is read.
    std::optional<QUrl> location = {};

    QString toString() const; // "CastTarget(<name>, <kind>)"
    friend bool operator==(const CastTarget& a, const CastTarget& b) { return a.kind == b.kind && a.id == b.id; }
};

size_t qHash(const CastTarget& target, size_t seed = 0);

// What the receiver last reported.
struct CastStatus {
    Millis position{0};
    std::optional<Millis> length;
    bool playing = false;
    bool buffering = true;
    bool ended = false;
    bool muted = false;
    double volume = 1.0;
    std::optional<QString> error;

    // Replaces the fields given; an absent `length` or `error` keeps the old one, so neither can
    // be cleared this way.
    struct Changes {
        std::optional<Millis> position = std::nullopt;
        std::optional<Millis> length = std::nullopt;
        std::optional<bool> playing = std::nullopt;
        std::optional<bool> buffering = std::nullopt;
        std::optional<bool> ended = std::nullopt;
        std::optional<bool> muted = std::nullopt;
        std::optional<double> volume = std::nullopt;
        std::optional<QString> error = std::nullopt;
    };
    CastStatus copyWith(const Changes& changes) const;

    // The state object own devices exchange: "position" and "length" in milliseconds ("length"
    // null while unknown), the flags, "volume" and "error" (null when none).
    QJsonObject toJson() const;
    // Missing or mistyped fields take the defaults; "volume" is held to 0..1 and times to >= 0.
    static CastStatus fromJson(const QJsonObject& json);

    friend bool operator==(const CastStatus&, const CastStatus&) = default;
};

// A cast could not start or go on; `message` is the one sentence the user reads.
class CastFailed : public std::runtime_error {
public:
    explicit CastFailed(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// When the status was taken from the receiver, and the position it implies now: while playing
// and not buffering, the reported position plus the time since, never past a known length.
class ReportedPosition {
public:
    explicit ReportedPosition(WallClock clock = systemWallClock());
    void markReported() { m_reportedAt = m_clock(); }
    qint64 reportedAt() const { return m_reportedAt; }
    Millis positionOf(const CastStatus& status) const;
    qint64 now() const { return m_clock(); }

private:
    WallClock m_clock;
    qint64 m_reportedAt = 0;
};

// One session with one receiver. Each kind's own start operation gives it only once the
// receiver has taken the media.
class CastSession : public QObject {
    Q_OBJECT
public:
    explicit CastSession(WallClock clock, QObject* parent = nullptr);
    ~CastSession() override;

    const CastStatus& status() const { return m_status; }
    // The position extrapolated from the last report.
    Millis position() const { return m_reported.positionOf(m_status); }
    bool isClosed() const { return m_closed; }

    virtual Task<void> play() = 0;
    virtual Task<void> pause() = 0;
    virtual Task<void> seek(Millis position) = 0;
    virtual Task<void> stop() = 0;
    virtual Task<void> setMuted(bool muted) = 0;
    virtual Task<void> refresh() = 0;

signals:
    void statusChanged(const parvolan::CastStatus& status);
    // Once, when the session has ended for any reason.
    void closed();

protected:
    void publish(const CastStatus& status);
    void markReported() { m_reported.markReported(); }
    qint64 now() const { return m_reported.now(); }
    // Ends the session once: later calls do nothing.
    void finish();

private:
    CastStatus m_status;
    ReportedPosition m_reported;
    bool m_closed = false;
};

} // namespace parvolan
