#pragma once

#include <QObject>

namespace parvolan {

// Who has the speaker between music and video. A video that starts with sound takes it
// (`videoTook`), which pauses the music and raises a count; a track whose open began before
// that count changed does not start by itself. Music that starts asks the video to pause
// (`musicStarting`, which the floating video follows). Interface thread only.
class SpeakerTurns : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int videoTakes() const { return m_videoTakes; }
    void videoTook() {
        ++m_videoTakes;
        emit videoTookSpeaker();
    }
    void musicStarting() { emit musicWantsSpeaker(); }

signals:
    // The music pauses.
    void videoTookSpeaker();
    // The video pauses.
    void musicWantsSpeaker();

private:
    int m_videoTakes = 0;
};

} // namespace parvolan
