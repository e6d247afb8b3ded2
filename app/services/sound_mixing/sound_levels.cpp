/*
 * Keeps falling peak levels per point and hands out snapshots of them, so readers of the published
 * copy see it change only along with the changed signal.
 */
#include "app/services/sound_mixing/sound_levels.h"

#include "app/services/sound_sharing/audio_mix.h"

#include <algorithm>

namespace parvolan {

void SoundLevels::meter(const QString& key, std::span<const std::int16_t> samples) {
    double& level = m_levels[key];
    level = std::max(AudioMix::level(samples), 0.8 * level);
}

void SoundLevels::raise(const QString& key, double level) {
    double& stored = m_levels[key];
    stored = std::max(level, 0.8 * stored);
}

void SoundLevels::publish() {
    m_published = m_levels;
    // Runs after the copy: a stored 0.5 is published as 0.5 and then kept as 0.35.
    for (double& level : m_levels)
        level *= 0.7;
    emit changed();
}

void SoundLevels::clear() {
    m_levels.clear();
    m_published.clear();
    emit changed();
}

} // namespace parvolan
