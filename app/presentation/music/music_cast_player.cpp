/*
 * Adapts the music player to the interface a cast uses to steer local playback. Questions about
 * state go to the player's current controller, while starting, seeking and the track's path and
 * title go through the music player itself. Both the music player and its controller may be
 * absent; queries then give neutral answers and commands do nothing. Two signals of the music
 * player are merged into the one changed signal.
 */
#include "app/presentation/music/music_cast_player.h"

#include "app/services/playback/music_player.h"

namespace parvolan {

namespace {
Millis millisOf(MediaPlayer::Duration duration) {
    // Drops any fraction of a millisecond.
    return std::chrono::duration_cast<Millis>(duration);
}
} // namespace

MusicCastPlayer::MusicCastPlayer(MusicPlayer* music, QObject* parent) : CastLocalPlayer(parent), m_music(music) {
    if (!music)
        return;
    // Connected signal to signal: a listener learns that something changed, not what, and has to
    // ask again.
    QObject::connect(music, &MusicPlayer::changed, this, &CastLocalPlayer::changed);
    QObject::connect(music, &MusicPlayer::playingChanged, this, &CastLocalPlayer::changed);
}

bool MusicCastPlayer::initialised() const {
    // The controller is asked for on each call and not kept, so a call works on the one in use at
    // that moment.
    const auto player = m_music ? m_music->controller() : nullptr;
    return player && player->initialized();
}

Millis MusicCastPlayer::position() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    return player ? millisOf(player->position()) : Millis(0);
}

std::optional<Millis> MusicCastPlayer::duration() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    // A length of zero or less is reported as no duration, so a caller does not mistake it for a
    // track that ends at 0.
    if (!player || player->duration() <= MediaPlayer::Duration(0))
        return std::nullopt;
    return millisOf(player->duration());
}

bool MusicCastPlayer::playing() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    return player && player->playing();
}

// `toggle` is called just when nothing plays, so a repeated play leaves a running track alone.
void MusicCastPlayer::play() {
    // Through the music player, so a video playing meanwhile gives up the speaker.
    if (m_music && !playing())
        m_music->toggle();
}

void MusicCastPlayer::pause() {
    // Goes straight to the controller and needs no look at the playing state, unlike `play`.
    if (const auto player = m_music ? m_music->controller() : nullptr)
        player->pause();
}

void MusicCastPlayer::seek(Millis position) {
    if (m_music)
        m_music->seek(position);
}

void MusicCastPlayer::setSpeed(double speed) {
    if (const auto player = m_music ? m_music->controller() : nullptr)
        player->setSpeed(speed);
}

double MusicCastPlayer::speed() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    // Without a controller the speed reads as normal, 1.0, not as 0.
    return player ? player->speed() : 1.0;
}

void MusicCastPlayer::setVolume(double volume) {
    if (const auto player = m_music ? m_music->controller() : nullptr)
        player->setVolume(volume);
}

bool MusicCastPlayer::buffering() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    return player && player->buffering();
}

bool MusicCastPlayer::failed() const {
    const auto player = m_music ? m_music->controller() : nullptr;
    return player && player->hasError();
}

QString MusicCastPlayer::mediaPath() const {
    return m_music ? m_music->currentPathText() : QString();
}

QString MusicCastPlayer::mediaTitle() const {
    return m_music ? m_music->title() : QString();
}

} // namespace parvolan
