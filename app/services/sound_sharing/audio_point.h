#pragma once

#include <QHash>
#include <QString>

namespace parvolan {

// One place where sound starts or ends: a device's microphone, sound, speaker, or this
// computer's virtual microphone. The empty device is this computer.
struct AudioPoint {
    QString device;
    // "mic" and "sound" are sources; "speaker" and "virtualMic" are sinks ("virtualMic" only here).
    QString kind;

    bool isHere() const { return device.isEmpty(); }
    bool isSource() const { return kind == QLatin1String("mic") || kind == QLatin1String("sound"); }
    // "<device>/<kind>": also the key its saved volume is kept under.
    QString toString() const { return device + QLatin1Char('/') + kind; }

    bool operator==(const AudioPoint&) const = default;
};

inline size_t qHash(const AudioPoint& point, size_t seed = 0)
{
    return qHashMulti(seed, point.device, point.kind);
}

// The order matters: pages compare states.
enum class AudioState { off, starting, waiting, on, failed };

// The owner's answer to a device asking for this computer's microphone, sound or speaker.
enum class AudioAnswer { no, once, always };

// What a device page asks for with one device.
enum class SoundShare {
    hearIt,   // hear its sound here
    playOnIt, // play this computer's sound on its speaker
    itsMic,   // use its microphone here
    myMic,    // lend this computer's microphone to it
};

} // namespace parvolan
