#pragma once

#include "app/services/sound_sharing/audio_point.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvolan {

// The one place sound starts or ends, and how it goes there now.
struct AudioRoute {
    AudioPoint point;
    // The person wants this point running.
    bool on = false;
    // A gain: 1.0 plays unchanged.
    double volume = 1.0;
    AudioState state = AudioState::off;
    // The words shown for a failed or waiting route.
    std::optional<QString> error;
    std::optional<int> latencyMs;
    // The point's kind, when a point here failed for want of a permission the system setting gives.
    std::optional<QString> fix;
    // Raised by every turn and reconnect: a delayed step of another generation does nothing.
    int gen = 0;
};

// What a device page shows for one share.
struct SoundShareState {
    AudioState state = AudioState::off;
    std::optional<QString> text;
    std::optional<QString> fix;
    // The delay shown while on.
    std::optional<int> ms;

    static SoundShareState off() { return {}; }
    static SoundShareState starting() { return {AudioState::starting, {}, {}, {}}; }
    bool operator==(const SoundShareState&) const = default;
};

// The name a device goes by in the words this computer shows, when its link gave none.
inline const QString kUnnamedDevice = QStringLiteral("A device");

// One running lend: a device hears this computer's microphone or sound, or plays on its speaker.
struct AudioLend {
    QString device;
    QString name;
    // "mic", "sound" or "speaker".
    QString kind;
    std::function<void()> stop;

    QString text() const;
};

// What the owner is asked when a device wants this computer's microphone, sound or speaker.
struct AudioAsk {
    QString device;
    QString name;
    // "mic", "sound" or "speaker".
    QString what;

    QString call() const;
};

// The volumes a device shows for what it exchanges with this computer.
struct AudioTune {
    double sound = 1.0;
    double mic = 1.0;
    // Other devices' microphones play on the device's speaker.
    bool speaker = true;
    // The person there may choose between speaker and virtual microphone.
    bool pick = false;

    // A device's "tuned" report: it is another device's word, so every field is checked.
    static AudioTune fromReport(const QJsonObject& report);
    bool operator==(const AudioTune&) const = default;
};

// A device as the engine lists it.
struct AudioPeer {
    // The device key.
    QString id;
    QString name;
    // "computer", "phone" or "browser".
    QString kind;
    // Its capability words, empty until linked.
    QStringList has;

    bool operator==(const AudioPeer&) const = default;
};

// A browser page's link goes by its browser, never by a device id: the owner let that browser
// in. Such a page never dials and has no host of its own, so it keeps none of the rules two
// computers keep between them.
inline QString browserKey(const QString& browserId) { return QStringLiteral("web:") + browserId; }
inline bool isBrowserKey(const QString& key) { return key.startsWith(QLatin1String("web:")); }

// "<device>|<what>": the key of always-allowed entries, invitations and lends.
inline QString lendKey(const QString& device, const QString& what) { return device + QLatin1Char('|') + what; }

// What this computer announces it can do, in the order every device reads it.
QStringList capabilityWords(bool hasMic, bool systemAudio, bool speaker, bool soundHere);

} // namespace parvolan
