#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace parvolan {

// What the host says this computer can do for sound.
struct AudioHardware {
    // The microphone permission as the host reports it ("granted", "denied", "ask"), or "none"
    // while nothing is known.
    QString mic = QStringLiteral("none");
    bool systemAudio = false;
    QString systemAudioAccess = QStringLiteral("granted");
    // "ready", "update", "missing" or "unsupported".
    QString virtualMic = QStringLiteral("unsupported");
    bool speaker = true;
    bool fastPlay = false;
    bool fastSend = false;
    bool fastUdp = false;

    bool hasMic() const { return mic != QLatin1String("none"); }

    // The host's "status" answer; every key may be missing, and nothing at all gives the
    // description the engine starts from. A "mic", "systemAudioAccess" or "virtualMic" that is
    // there but no text throws std::invalid_argument: the host is our own code.
    static AudioHardware parse(const std::optional<QVariantMap>& map);

    bool operator==(const AudioHardware&) const = default;
};

} // namespace parvolan
