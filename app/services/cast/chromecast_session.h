#pragma once

#include "app/services/cast/cast_channel.h"
#include "app/services/cast/cast_heartbeat.h"
#include "app/services/cast/cast_target.h"
#include "app/services/cast/chromecast_messages.h"

#include <memory>

namespace parvolan {

// Plays one media address on one cast receiver: opens the channel, launches the receiver's
// default media application, loads the address, follows the receiver's and the media's status
// and carries the controls. The receiver fetches the media itself from the media server.
class ChromecastSession : public CastSession {
    Q_OBJECT
public:
    static inline const QString kReceiverNs = QStringLiteral("urn:x-cast:com.google.cast.receiver");
    static inline const QString kMediaNs = QStringLiteral("urn:x-cast:com.google.cast.media");
    static inline const QString kMediaApp = chromecast::kMediaApp;

    struct Options {
        WallClock clock = systemWallClock();
        Millis connectLimit{8'000};
        Millis launchLimit{25'000};
        Millis loadLimit{40'000};
        Millis beat{5'000};
        Millis silence{20'000};
        // How long a stop waits for the receiver to take it before the channel closes.
        Millis stopGrace{150};
    };
    struct Media {
        Millis startAt{0};
        bool autoplay = true;
        QString contentType = {};
        QString mediaAddress = {};
        bool muteThere = false;
        QString title = {};
    };

    // Raises CastFailed with the sentence the user reads.
    static Task<std::unique_ptr<ChromecastSession>> start(CastTarget target, Media media, Options options);
    ~ChromecastSession() override;

    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(Millis position) override;
    Task<void> stop() override;
    Task<void> setMuted(bool muted) override;
    Task<void> refresh() override;

    // One heartbeat, as its timer runs it; for tests that move their own clock.
    void beat();

private:
    struct State;
    ChromecastSession(std::shared_ptr<State> state, WallClock clock);
    static Task<void> open(std::shared_ptr<State> state, Media media);
    static Task<QJsonObject> ask(std::shared_ptr<State> state, QString ns, QJsonObject payload, Millis limit,
                                 QString destination, std::function<bool(const QJsonObject&)> answers);
    void onMessage(const CastMessage& message);
    void onReceiverStatus(const QJsonObject& json);
    void onMediaStatus(const QJsonObject& json);
    void sendMedia(QJsonObject command);
    void end(const std::optional<QString>& error);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
