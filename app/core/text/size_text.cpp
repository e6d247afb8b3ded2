/*
 * Turns a byte count into short text with a decimal unit.
 */
#include "app/core/text/size_text.h"

namespace parvolan {

// Negative counts show as "0 B", 999 as "999 B" and 1500 as "1.5 KB"; GB is the largest unit, so
// 2,500,000,000,000 gives "2500.0 GB".
QString sizeText(qint64 bytes) {
    constexpr double kKilo = 1000.0;
    bytes = qMax<qint64>(bytes, 0);
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1000 * 1000)
        return QString::number(double(bytes) / kKilo, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1000LL * 1000 * 1000)
        return QString::number(double(bytes) / (kKilo * kKilo), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / (kKilo * kKilo * kKilo), 'f', 1) + QStringLiteral(" GB");
}

} // namespace parvolan
