#include "app/services/playback/playback_intent.h"

// The intent's meeting with a player, apart from its JSON form, which the fuzz target takes alone.

namespace parvolan {

PlaybackIntent PlaybackIntent::of(const MediaPlayer& player, bool autoplay) {
    PlaybackIntent intent;
    intent.position = player.position();
    intent.speed = player.speed();
    intent.autoplay = autoplay;
    return intent;
}

void PlaybackIntent::applyTo(MediaPlayer& player) const {
    player.setSpeed(speed);
    player.seekTo(position);
    if (autoplay)
        player.play();
}

} // namespace parvolan
