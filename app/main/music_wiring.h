#pragma once

#include <memory>

namespace parvolan {

class AudioDetailsLoader;
class AudioPlaybackService;
class AudioWaveforms;
class MusicPlayer;
class SpeakerTurns;

// The music of one run: the speaker turns, the one playback service over the platform's player,
// the details and outlines of audio files from the host, and the music player over them all.
class MusicServices {
public:
    MusicServices();
    ~MusicServices();
    MusicServices(const MusicServices&) = delete;
    MusicServices& operator=(const MusicServices&) = delete;

    SpeakerTurns& speaker() const { return *m_speaker; }
    AudioPlaybackService& playback() const { return *m_playback; }
    AudioDetailsLoader& details() const { return *m_details; }
    AudioWaveforms& waveforms() const { return *m_waveforms; }
    MusicPlayer& player() const { return *m_player; }

private:
    std::unique_ptr<SpeakerTurns> m_speaker;
    std::unique_ptr<AudioPlaybackService> m_playback;
    std::unique_ptr<AudioDetailsLoader> m_details;
    std::unique_ptr<AudioWaveforms> m_waveforms;
    std::unique_ptr<MusicPlayer> m_player;
};

} // namespace parvolan
