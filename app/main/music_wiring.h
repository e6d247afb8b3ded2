#pragma once

#include "app/presentation/music/music_context.h"

#include <memory>

namespace parvolan {

class AudioDetailsLoader;
class AudioPlaybackService;
class AudioWaveforms;
class MusicFollowsFiles;
class MusicPlayer;
class PeerStreams;
class RemoteTracks;
class SpeakerTurns;

// The music of one run: the speaker turns, the one playback service over the platform's player
// (it plays connected devices' files from the run's streams too), the details and outlines of
// audio files from the host, the music player over them all (its queue following the files as
// they are renamed and trashed), and the songs of connected devices
// it plays as streams. While they live, the music module's QML-facing types read them from the
// context they set.
class MusicServices {
public:
    explicit MusicServices(PeerStreams& streams);
    ~MusicServices();
    MusicServices(const MusicServices&) = delete;
    MusicServices& operator=(const MusicServices&) = delete;

    SpeakerTurns& speaker() const { return *m_speaker; }
    AudioPlaybackService& playback() const { return *m_playback; }
    AudioDetailsLoader& details() const { return *m_details; }
    AudioWaveforms& waveforms() const { return *m_waveforms; }
    MusicPlayer& player() const { return *m_player; }
    RemoteTracks& remoteTracks() const { return *m_remoteTracks; }

private:
    std::unique_ptr<SpeakerTurns> m_speaker;
    std::unique_ptr<AudioPlaybackService> m_playback;
    std::unique_ptr<AudioDetailsLoader> m_details;
    std::unique_ptr<AudioWaveforms> m_waveforms;
    std::unique_ptr<MusicPlayer> m_player;
    std::unique_ptr<MusicFollowsFiles> m_follows;
    std::unique_ptr<RemoteTracks> m_remoteTracks;
    // Set last, gone first.
    std::unique_ptr<MusicContextScope> m_context;
};

} // namespace parvolan
