/*
 * Builds the music services of one run in the constructor's initializer list, handing the ones
 * made earlier to those made later: playback takes the speaker turns, the player takes playback,
 * details and outlines, and the file follower and remote tracks take the player. Members are made
 * in the order the header declares them, so moving a declaration there could hand out an object
 * that does not exist yet.
 */
#include "app/main/music_wiring.h"

#include "app/services/media/audio_details.h"
#include "app/services/media/audio_waveforms.h"
#include "app/services/playback/audio_playback_service.h"
#include "app/services/playback/music_follows_files.h"
#include "app/services/playback/music_player.h"
#include "app/services/playback/qt_media_player.h"
#include "app/services/playback/remote_tracks.h"
#include "app/services/playback/speaker_turns.h"
#include "app/services/transfers/peer_streams.h"

namespace parvolan {

namespace {

AudioPlaybackService::Options playbackOptions(PeerStreams& streams) {
    AudioPlaybackService::Options options;
    options.makePlayer = QtMediaPlayer::factory();
    options.remote = RemoteStreamLookup::over(streams);
    return AudioPlaybackService::defaultFolders(std::move(options));
}

} // namespace

MusicServices::MusicServices(PeerStreams& streams)
    : m_speaker(std::make_unique<SpeakerTurns>())
    , m_playback(std::make_unique<AudioPlaybackService>(playbackOptions(streams), *m_speaker))
    , m_details(std::make_unique<AudioDetailsLoader>(AudioDetailsLoader::overHostChannel()))
    , m_waveforms(std::make_unique<AudioWaveforms>(AudioWaveforms::overHostChannel()))
    , m_player(std::make_unique<MusicPlayer>(*m_playback, *m_details, m_waveforms.get()))
    , m_follows(std::make_unique<MusicFollowsFiles>(*m_player))
    , m_remoteTracks(std::make_unique<RemoteTracks>(streams, *m_player))
    , m_context(std::make_unique<MusicContextScope>(
          MusicContext{.music = m_player.get(), .audioDetails = m_details.get()})) {}

// Defaulted here because unique_ptr needs the complete types to delete them, and the header only
// forward-declares most of them.
MusicServices::~MusicServices() = default;

} // namespace parvolan
