/*
 * Formats a date as fixed English text after converting it to local time, with an empty string for
 * an invalid date.
 */
#include "app/presentation/theme/velk_date.h"

#include <array>

namespace parvolan {

QString VelkDate::day(const QDateTime& date) {
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate local = date.toLocalTime().date();
    if (!local.isValid())
        return QString();
    // QDate counts months from 1, so January reads entry 0.
    return QStringLiteral("%1 %2 %3")
        .arg(local.day())
        .arg(QLatin1String(months[size_t(local.month() - 1)]))
        .arg(local.year());
}

QString VelkDate::clock(const QDateTime& date) {
    const QTime local = date.toLocalTime().time();
    if (!local.isValid())
        return QString();
    // Both parts are zero-padded to two digits: 9 and 5 give "09:05".
    return QStringLiteral("%1:%2")
        .arg(local.hour(), 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'));
}

QString VelkDate::dayTime(const QDateTime& date) {
    // Checked before joining, since two empty parts would still leave a lone comma.
    if (!date.isValid())
        return QString();
    return day(date) + QStringLiteral(", ") + clock(date);
}

} // namespace parvolan
