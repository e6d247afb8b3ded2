#pragma once

// Open-file commands for browser desktops: a browser showing this computer's desktop page
// cannot be pushed to, so it polls for commands and acknowledges the ones that start playback.
// A desktop that stops polling is dropped and every open request waiting on it fails.

#include "app/core/async/task.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

// Where to start playing a file on the desktop.
struct DesktopPlayback {
    qint64 positionMs = 0;
    double speed = 1.0;
    bool autoplay = true;
};

class DesktopCommandError : public std::runtime_error {
public:
    enum class Reason {
        invalidSession,         // a malformed desktop id
        sessionMismatch,        // a known desktop polling from another address
        tooManyDesktops,
        invalidAcknowledgement, // no such desktop, address or waiting request
        notConnected,           // an open for a desktop that is not polling
        disconnected,           // the desktop went away while an open was under way
        queueFull,
        autoplayRefused,
        noAnswer,               // the desktop did not acknowledge in time
    };
    explicit DesktopCommandError(Reason reason);
    Reason reason() const { return m_reason; }
    QString message() const;

private:
    Reason m_reason;
};

struct DesktopCommandsOptions {
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    // How long an open with playback waits for the desktop's acknowledgement.
    std::chrono::milliseconds answerWait{45'000};
};

class DesktopCommands {
public:
    static constexpr int kMaxDesktops = 16;
    static constexpr int kMaxPending = 8;
    static constexpr int kSilentAfterSeconds = 20;

    explicit DesktopCommands(DesktopCommandsOptions options = {});
    ~DesktopCommands();

    // The desktop's commands not yet fetched; the queue is emptied. Throws DesktopCommandError.
    QJsonArray poll(const QString& id, const QString& address);
    // Answers a waiting open request. Throws DesktopCommandError.
    void acknowledge(const QString& id, const QString& address, const QString& requestId, bool ready);
    // Queues an open command for `file`, which must lie inside `root` (links followed). With
    // playback, completes when the desktop acknowledges. Throws DesktopCommandError or
    // FileSystemException.
    Task<void> open(QString id, QString file, QString root, std::optional<DesktopPlayback> playback);
    // The desktops polling now: {"id", "address"} each.
    QList<QJsonObject> connected();
    void disconnect(const QString& address);
    void clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
