#pragma once

#include "app/services/cast/cast_target.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace parvolan {

class SecurePeerClient;

// The requests a cast to an own device makes through that device's peer client.
namespace PeerCastCalls {
// The cast id the other device gave. Fails at once with a FileSystemException when the device
// does not take casts, and with one when the answer carries no id.
Task<QString> open(SecurePeerClient& client, QJsonObject request);
Task<QJsonObject> control(SecurePeerClient& client, QString id, QJsonObject command);
Task<QJsonObject> state(SecurePeerClient& client, QString id);
} // namespace PeerCastCalls

// A cast to another own device that runs this program: the other device plays the media address
// from this device's media server in its receiver screen; this side sends the commands and polls
// the state.
class ParvolanCastSession : public CastSession {
    Q_OBJECT
public:
    struct Options {
        WallClock clock = systemWallClock();
    };
    struct Media {
        Millis at{0};
        bool autoplay = true;
        QString contentType = {};
        QUrl media = {};
        CastMode mode = CastMode::both;
        QString title = {};
    };

    // Raises CastFailed with the sentence the user reads (a time-out passes as it came).
    static Task<std::unique_ptr<ParvolanCastSession>> start(CastTarget target, QPointer<SecurePeerClient> client,
                                                            Media media, Options options);
    ~ParvolanCastSession() override;

    const QString& id() const;
    int failures() const;

    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(Millis position) override;
    Task<void> stop() override;
    Task<void> setMuted(bool muted) override;
    Task<void> refresh() override;

private:
    struct State;
    ParvolanCastSession(std::shared_ptr<State> state, WallClock clock);
    static Task<void> send(std::shared_ptr<State> state, QJsonObject command);
    void show(const CastStatus& status);
    void end(const std::optional<QString>& error);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
