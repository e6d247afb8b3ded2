/*
 * Passes a path and playback settings to a `HandedSong` on the run's music player and relays its
 * three outcomes as signals. The object made by `begin` is kept, which is what makes later calls
 * do nothing.
 */
#include "app/presentation/music/velk_handed_song.h"

#include "app/presentation/music/music_context.h"
#include "app/services/playback/handed_song.h"
#include "app/services/playback/music_player.h"

namespace parvolan {

VelkHandedSong::VelkHandedSong(QObject* parent)
    : QObject(parent) {}

// Defined here, where `HandedSong` is complete, because the `unique_ptr` must be able to delete
// it.
VelkHandedSong::~VelkHandedSong() = default;

void VelkHandedSong::begin() {
    MusicPlayer* music = MusicContext::current().music;
    if (m_song || m_path.isEmpty())
        return;
    // No song is stored on this path, so `begin` can be called again.
    if (!music) {
        emit failed(HandedSong::kStartError);
        return;
    }
    PlaybackIntent intent;
    try {
        intent = PlaybackIntent::fromVariant(m_playback);
    } catch (const PlaybackIntentFormatError&) {
        // Checked where it arrived; one that slips through starts nothing rather than anything.
        intent = PlaybackIntent{.position = {}, .speed = 1.0, .autoplay = false};
    }
    m_song = std::make_unique<HandedSong>(*music);
    // Connected before `start`, so an outcome reported during that call is not lost.
    connect(m_song.get(), &HandedSong::started, this, &VelkHandedSong::started);
    connect(m_song.get(), &HandedSong::failed, this, &VelkHandedSong::failed);
    connect(m_song.get(), &HandedSong::superseded, this, &VelkHandedSong::superseded);
    m_song->start(m_path, intent);
}

} // namespace parvolan
