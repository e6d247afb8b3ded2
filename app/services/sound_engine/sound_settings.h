#pragma once

#include "app/core/async/deadline.h"
#include "app/services/sound_sharing/audio_point.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// The engine's choices as the settings store keeps them. A read that fails leaves the default and
// a write that fails is logged: sound goes on either way.
class SoundSettings {
public:
    static inline const QString kAlways = QStringLiteral("parvolan.audio.always");
    static inline const QString kSoundHere = QStringLiteral("parvolan.audio.soundHere");
    static inline const QString kMicToSpeaker = QStringLiteral("parvolan.audio.micToSpeaker");
    static inline const QString kVolumePrefix = QStringLiteral("parvolan.audio.volume.");
    // A drag of a slider is saved once it rests.
    static constexpr std::chrono::milliseconds kVolumeRest{600};

    // `store` may be null (nothing is kept); it outlives these settings.
    explicit SoundSettings(SettingsStore* store, DeadlineTimers timers = {});
    ~SoundSettings();
    SoundSettings(const SoundSettings&) = delete;
    SoundSettings& operator=(const SoundSettings&) = delete;

    // Entries "<device>|<what>".
    QSet<QString> always() const;
    void saveAlways(const QSet<QString>& always);
    bool soundHere() const;
    void saveSoundHere(bool on);
    bool micToSpeaker() const;
    void saveMicToSpeaker(bool on);

    static QString volumeKey(const AudioPoint& point) { return kVolumePrefix + point.toString(); }
    std::optional<double> savedVolume(const AudioPoint& point) const;
    // Kept once no volume changed for `kVolumeRest`; then every point changed since the last save
    // is written, so a quick change of a second point does not lose the first.
    void saveVolume(const AudioPoint& point, double volume);
    // The volumes waiting for their rest.
    int pendingVolumes() const { return int(m_pending->size()); }

private:
    void writeVolumes();

    SettingsStore* m_store;
    DeadlineTimers m_timers;
    std::unique_ptr<DeadlineTimer> m_rest;
    std::shared_ptr<QHash<AudioPoint, double>> m_pending = std::make_shared<QHash<AudioPoint, double>>();
};

} // namespace parvolan
