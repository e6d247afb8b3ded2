/*
 * Turns a host's positional list of numbers into named statistics and prints them as one line.
 * Parsing goes through one checked reader that takes a number, reads null as 0 and throws on
 * anything else. A list that is too short gives no result, while the later positions are optional
 * and keep their defaults when the list ends before them.
 */
#include "app/services/sound_sharing/fast_stats.h"

#include <QVariantList>

#include <cmath>
#include <stdexcept>

namespace parvolan {

namespace {

// Older hosts send 12 or 17 numbers; the later positions are read only when they are there.
constexpr qsizetype kLeastStatEntries = 12;

// The type itself is checked because QVariant would also convert a text such as "5" or a bool to a
// number, which would hide a list of the wrong layout.
bool isStatNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isStatNull(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

double statAt(const QVariantList& list, qsizetype index) {
    const QVariant& value = list.at(index);
    if (isStatNumber(value))
        return value.toDouble();
    if (isStatNull(value))
        return 0.0;
    throw std::invalid_argument("The host's statistics hold something other than a number");
}

// Counts may arrive as doubles, so they are rounded to the nearest whole number, with halves going
// away from zero.
std::int64_t statCountAt(const QVariantList& list, qsizetype index) {
    return std::llround(statAt(list, index));
}

QString withOneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

std::optional<FastStats> FastStats::parse(const QVariant& value) {
    // Only a real variant list passes; a string list, which could be converted to one, is refused
    // here.
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() < kLeastStatEntries)
        return std::nullopt;
    FastStats stats;
    stats.held = statAt(list, 0);
    stats.target = statAt(list, 1);
    stats.out = statAt(list, 2);
    stats.ppm = statAt(list, 3);
    stats.age = statAt(list, 4);
    stats.peak = statAt(list, 5);
    stats.dry = statCountAt(list, 6);
    stats.lost = statCountAt(list, 7);
    stats.pieces = statCountAt(list, 10);
    // Unused, but a host that writes something else there is writing some other list.
    statAt(list, 11);
    // Both entries are read together, so 17 must be present. Positions 8, 9 and 12 to 14 are
    // passed over without a check.
    if (list.size() > 16) {
        stats.spread = statAt(list, 15);
        stats.maxGap = statAt(list, 16);
    }
    // A null entry still sets this, to 0; only a shorter list leaves it without a value.
    if (list.size() > 17)
        stats.jitterTarget = statAt(list, 17);
    if (list.size() > 19) {
        const double position = statAt(list, 18);
        const double at = statAt(list, 19);
        // The position must fit an unsigned 32-bit counter. A null time reads as 0 and fails the
        // last test, so position and time are set together or not at all.
        if (position >= 0 && position < 4294967296.0 && at > 0) {
            stats.playedPosition = position;
            stats.playedAtUs = at;
        }
    }
    if (list.size() > 20)
        stats.packetMs = statAt(list, 20);
    return stats;
}

QString FastStats::toString() const {
    return QStringLiteral("held ") + withOneDecimal(held) + QStringLiteral("ms out ") + withOneDecimal(out) +
           QStringLiteral("ms age ") + withOneDecimal(age) + QStringLiteral("ms ") + QString::number(std::llround(ppm)) +
           QStringLiteral("ppm dry ") + QString::number(dry) + QStringLiteral(" lost ") + QString::number(lost) +
           QStringLiteral(" target ") + withOneDecimal(target) + QStringLiteral("ms pieces ") + QString::number(pieces);
}

} // namespace parvolan
