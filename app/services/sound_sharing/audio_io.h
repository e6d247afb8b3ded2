#pragma once

#include "app/core/async/task.h"
#include "app/services/sound_sharing/audio_hardware.h"
#include "app/services/sound_sharing/fast_stats.h"
#include "app/services/sound_sharing/fast_udp.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace parvolan {

// A refusal or failure the host's sound side reported, with its code ("unsupported", "denied",
// ...) and the words to show.
class AudioIOException : public std::runtime_error {
public:
    AudioIOException(QString code, QString message)
        : std::runtime_error(message.toStdString()), code(std::move(code)), message(std::move(message))
    {
    }
    // What a host without sound answers to everything.
    static AudioIOException unsupported()
    {
        return {QStringLiteral("unsupported"), QStringLiteral("Sound is not available on this device")};
    }
    QString code;
    QString message;
};

// One slice of what the host captured: "mic" or "system", 1 or 2 channels, 16-bit samples
// interleaved when stereo.
struct AudioCaptured {
    QString source;
    int channels = 1;
    std::vector<std::int16_t> samples;
};

// A fast player's numbers keyed by the device and the stream: stream numbers are per link, so
// two devices can both use the same number.
struct FastStatsKey {
    QString peer;
    int stream = 0;
    bool operator==(const FastStatsKey&) const = default;
};
inline size_t qHash(const FastStatsKey& key, size_t seed = 0) { return qHashMulti(seed, key.peer, key.stream); }

// The sound engine's only door to the host's sound: players, capture, the fast roads, the
// virtual microphone. One implementation speaks the host channel; tests give their own.
// Signals carry what the host captured and which capture the host ended.
class AudioIO : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioIO() override = default;

    // What this computer can do; the "nothing known" description when the host has no sound.
    virtual Task<AudioHardware> status() = 0;
    virtual Task<bool> requestMic() = 0;
    // source: "mic" or "system".
    virtual Task<void> startCapture(QString source) = 0;
    virtual Task<void> hushSound(bool mutedHere) = 0;
    virtual Task<void> stopCapture(QString source) = 0;
    // The player's latency in milliseconds (20 when the host does not say). to: "speaker" or
    // "virtualMic".
    virtual Task<int> openPlayer(QString id, int channels, QString to = QStringLiteral("speaker")) = 0;
    // The frames the player holds ahead after the write, -1 when the host could not take them.
    virtual Task<std::int64_t> write(QString id, std::vector<std::int16_t> samples) = 0;
    virtual Task<void> closePlayer(QString id) = 0;
    virtual Task<bool> fastPlay(int channels, QString peer, int stream, QString to, std::optional<FastUdp> udp,
                                double volume) = 0;
    virtual Task<void> fastVolume(QString peer, int stream, double volume) = 0;
    // How long the fast player holds a stream from its packets' age on (their age when they left,
    // what it buffers and its output's delay), in milliseconds to the microsecond.
    virtual Task<void> fastStep(double ms, QString peer, int stream) = 0;
    virtual Task<void> fastStop(QString peer, bool sending, int stream, std::optional<std::int64_t> tag) = 0;
    virtual Task<QHash<FastStatsKey, FastStats>> fastStats() = 0;
    virtual Task<bool> fastSend(QString peer, QString source, int stream, std::optional<FastUdp> udp) = 0;
    // The streams this computer sends fast, by peer and stream, with where each stands in time;
    // none from a host that cannot say.
    virtual Task<QHash<FastStatsKey, FastAnchor>> fastAnchors() { co_return {}; }
    // Where this computer takes sealed datagrams; nothing when it cannot.
    virtual Task<std::optional<FastUdpPlace>> fastUdpPlace() = 0;
    virtual Task<void> fastUdpHello(std::int64_t tag, FastUdpPlace place) = 0;
    // Plays this computer's own copy `ms` late; nothing stops it. False when the host could not.
    virtual Task<bool> ownCopy(std::optional<double> ms) = 0;
    virtual Task<std::optional<FastStats>> ownCopyStats() = 0;
    virtual Task<QVariant> installVirtualMic() = 0;
    // what: "mic" or "system"; opens the system's sound settings.
    virtual Task<void> openSettings(QString what) = 0;
    // Brings the program forward with `text` while a device waits on the person here; false when
    // the person could not be reached. The window already shows the owner's question on this
    // desktop, so nothing more is asked of the host.
    virtual Task<bool> comeForward(QString text) {
        (void)text;
        co_return true;
    }

signals:
    void captured(const parvolan::AudioCaptured& chunk);
    // The host ended the capture of "mic" or "system" on its own.
    void captureEnded(const QString& source);
};

} // namespace parvolan
