#pragma once

#include "app/core/async/task.h"
#include "app/services/playback/media_player.h"

#include <QJsonObject>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

// A received playback intent that is out of range or of the wrong type.
class PlaybackIntentFormatError : public std::invalid_argument {
public:
    PlaybackIntentFormatError()
        : std::invalid_argument("Invalid playback position or speed") {}
};

// Where and how a playback carries on elsewhere: on another own device, or in a viewer that
// takes over from a player here. The file travels beside it.
struct PlaybackIntent {
    static constexpr qint64 kMaxPositionMs = 604'800'000; // seven days
    static constexpr double kMinSpeed = 0.25;
    static constexpr double kMaxSpeed = 3.0;

    std::chrono::microseconds position{0};
    double speed = 1.0;
    bool autoplay = true;

    // Strict: a value out of range or of the wrong type rejects the whole intent (never
    // clamped); missing or null keys take their defaults. Throws PlaybackIntentFormatError.
    static PlaybackIntent fromJson(const QJsonObject& json);
    static PlaybackIntent fromVariant(const QVariantMap& map);
    // The "playback" member of a request; missing or not an object gives the defaults.
    static PlaybackIntent fromRequest(const QJsonObject& request);
    QJsonObject toJson() const;

    // The state of `player` now, to carry on elsewhere.
    static PlaybackIntent of(const MediaPlayer& player, bool autoplay = true);
    // Puts `player` (initialised) where the intent says and starts it when it says so.
    void applyTo(MediaPlayer& player) const;

    bool operator==(const PlaybackIntent&) const = default;
};

// Sends the playing medium elsewhere: pauses `player` (may be null) around `send`, hands
// `send` the intent of the paused player (none without an initialised player) and leaves the
// player paused when the send succeeds. When it fails, a player that was playing plays again
// and the failure reaches the caller unchanged.
template <typename T>
Task<T> transferPlayback(std::shared_ptr<MediaPlayer> player,
                         std::function<Task<T>(std::optional<PlaybackIntent>)> send) {
    const bool wasPlaying = player && player->playing();
    std::optional<PlaybackIntent> intent;
    if (player && player->initialized()) {
        player->pause();
        intent = PlaybackIntent::of(*player, true);
    }
    try {
        auto sending = send(intent);
        T result = co_await std::move(sending);
        if (intent)
            player->pause();
        co_return result;
    } catch (...) {
        if (wasPlaying && player->initialized())
            player->play();
        throw;
    }
}

} // namespace parvolan
