/*
 * Puts cast state into short display text and decides which targets suit a file, in plain
 * functions that keep no state.
 */
#include "app/presentation/cast/cast_words.h"

#include <algorithm>

namespace parvolan {

QString castTime(Millis duration) {
    // Part seconds are dropped and a negative duration becomes 0. For example, 3725900 ms is 3725
    // s, shown as "1:02:05".
    const qint64 total = std::clamp<qint64>(duration.count() / 1000, 0, 4'294'967'296LL);
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString castWords(const CastTarget& target, CastMode mode, const CastStatus& status) {
    // Buffering counts only while playing, so a paused cast that still loads reads as paused.
    if (status.buffering && status.playing)
        return QStringLiteral("Loading on %1…").arg(target.name);
    if (!status.playing)
        return QStringLiteral("Paused on %1").arg(target.name);
    switch (mode) {
    case CastMode::soundThere:
        return QStringLiteral("Sound on %1").arg(target.name);
    case CastMode::pictureThere:
        return QStringLiteral("Picture on %1").arg(target.name);
    case CastMode::both:
        break;
    }
    return QStringLiteral("Playing on %1").arg(target.name);
}

bool castFits(const CastTarget& target, CastMode mode, bool pictures) {
    if (!pictures)
        return target.sound;
    switch (mode) {
    case CastMode::both:
        return target.pictures && target.sound;
    case CastMode::soundThere:
        // A target of another kind with both sound and pictures is refused here, though it passes
        // for both.
        return target.sound && (target.kind == CastKind::parvolan || !target.pictures);
    case CastMode::pictureThere:
        return target.pictures;
    }
    // Reached only by a value outside the enum.
    return false;
}

} // namespace parvolan
