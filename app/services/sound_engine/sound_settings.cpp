/*
 * Reads and writes the sound engine's choices through a settings store that may be null. Reads
 * answer at once and fall back to a default, while writes are started detached, and a refused one
 * is only logged. Volumes take a longer way: saveVolume gathers them in m_pending and sets a
 * timer, and writeVolumes empties that map into the store, called by the timer or the destructor.
 */
#include "app/services/sound_engine/sound_settings.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"

#include <QStringList>

#include <algorithm>

namespace parvolan {

namespace {

const QString kSettingsTag = QStringLiteral("Sound settings");

// The key comes by value because this coroutine can outlive the caller's own string, such as the
// loop's key in writeVolumes.
Task<void> keep(Task<bool> write, QString key) {
    const bool kept = co_await std::move(write);
    if (!kept)
        LoggingService::warning(QStringLiteral("Could not save ") + key, kSettingsTag);
}

} // namespace

SoundSettings::SoundSettings(SettingsStore* store, DeadlineTimers timers)
    : m_store(store), m_timers(std::move(timers)) {}

// A volume still resting is written as the engine goes, so the last drag is not lost.
SoundSettings::~SoundSettings() {
    if (!m_pending->isEmpty())
        writeVolumes();
}

QSet<QString> SoundSettings::always() const {
    if (!m_store)
        return {};
    const QStringList entries = m_store->getStringList(kAlways).value_or(QStringList());
    return {entries.begin(), entries.end()};
}

void SoundSettings::saveAlways(const QSet<QString>& always) {
    if (!m_store)
        return;
    QStringList entries(always.begin(), always.end());
    // Sorted, so the file does not change with the hash order of one run.
    std::sort(entries.begin(), entries.end());
    startDetached(keep(m_store->setStringList(kAlways, entries), kAlways), kSettingsTag);
}

bool SoundSettings::soundHere() const {
    return m_store ? m_store->getBool(kSoundHere).value_or(true) : true;
}

void SoundSettings::saveSoundHere(bool on) {
    if (m_store)
        startDetached(keep(m_store->setBool(kSoundHere, on), kSoundHere), kSettingsTag);
}

bool SoundSettings::micToSpeaker() const {
    return m_store ? m_store->getBool(kMicToSpeaker).value_or(false) : false;
}

void SoundSettings::saveMicToSpeaker(bool on) {
    if (m_store)
        startDetached(keep(m_store->setBool(kMicToSpeaker, on), kMicToSpeaker), kSettingsTag);
}

std::optional<double> SoundSettings::savedVolume(const AudioPoint& point) const {
    if (!m_store)
        return std::nullopt;
    const std::optional<double> saved = m_store->getDouble(volumeKey(point));
    if (!saved)
        return std::nullopt;
    // The range is enforced on reading only: a stored 3.5 reads as 2.0 and a stored -1 as 0.0.
    return std::clamp(*saved, 0.0, 2.0);
}

void SoundSettings::saveVolume(const AudioPoint& point, double volume) {
    m_pending->insert(point, volume);
    // A new timer for each change starts the wait over: changes at 0 and 400 ms are written
    // together at 1000 ms.
    m_rest = deadlineTimer(m_timers);
    m_rest->start(kVolumeRest, [this] { writeVolumes(); });
}

void SoundSettings::writeVolumes() {
    // Emptied before the writes start, so the destructor does not write the same volumes again.
    const QHash<AudioPoint, double> volumes = std::exchange(*m_pending, {});
    if (!m_store)
        return;
    for (auto it = volumes.begin(); it != volumes.end(); ++it) {
        const QString key = volumeKey(it.key());
        startDetached(keep(m_store->setDouble(key, it.value()), key), kSettingsTag);
    }
}

} // namespace parvolan
