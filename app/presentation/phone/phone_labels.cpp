/*
 * Formats times, names, call kinds, call lengths and phone numbers as text, each from its
 * arguments alone. Calendar days are those of local time, and weekday names come from the C
 * locale, so they stay English on any system.
 */
#include "app/presentation/phone/phone_labels.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace parvolan {

namespace {

QDateTime midnightOf(const QDateTime& t) {
    return QDateTime(t.toLocalTime().date(), QTime(0, 0));
}

// Digits only, cut to the last nine: the part of a number that does not depend on how the
// country is written.
QString numberCore(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    // "+1 (202) 555-0143" and "202-555-0143" both end up as "025550143". Shorter numbers are kept
    // whole.
    return digits.size() > 9 ? digits.right(9) : digits;
}

} // namespace

QString PhoneLabels::ago(const QDateTime& t, const QDateTime& now) {
    const qint64 seconds = t.secsTo(now);
    // A time in the future gives negative seconds and so also reads "now".
    if (seconds < 60)
        return QStringLiteral("now");
    // Comes before the day checks: 23:50 seen at 00:10 is "20m", not "Yesterday".
    if (seconds / 60 < 60)
        return QString::number(seconds / 60) + QStringLiteral("m");
    const QDateTime today = midnightOf(now);
    if (t >= today)
        return QString::number(seconds / 3600) + QStringLiteral("h");
    // 22:00 seen at 01:00 lands here although only three hours have passed.
    if (t >= today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Counts full 24-hour spans, unlike day(), which counts dates: Monday 11:00 seen the next
    // Monday at 10:00 is still "Mon" here.
    if (seconds / 86400 < 7)
        return QLocale::c().dayName(t.toLocalTime().date().dayOfWeek(), QLocale::ShortFormat);
    const QDate date = t.toLocalTime().date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year() % 100);
}

QString PhoneLabels::clock(const QDateTime& t) {
    const QTime time = t.toLocalTime().time();
    // Hours 0 and 12 both show as 12, so 00:30 becomes "12:30 AM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString PhoneLabels::day(const QDateTime& t, const QDateTime& now) {
    // Compares dates, not elapsed time: 23:59 seen at 00:01 is one day ago.
    const qint64 days = t.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days <= 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Yesterday");
    const QDate date = t.toLocalTime().date();
    if (days < 7)
        return QLocale::c().dayName(date.dayOfWeek(), QLocale::LongFormat);
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString PhoneLabels::letter(const QString& name) {
    const QString trimmed = name.trimmed();
    static const QRegularExpression number(QStringLiteral("^[+\\d]"));
    if (trimmed.isEmpty() || number.match(trimmed).hasMatch())
        return QStringLiteral("#");
    // Cuts at a whole visible character, so an emoji or a letter with a combining accent is not
    // split.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

QString PhoneLabels::kindLabel(const QString& kind) {
    if (kind == QLatin1String("in"))
        return QStringLiteral("Incoming");
    if (kind == QLatin1String("out"))
        return QStringLiteral("Outgoing");
    if (kind == QLatin1String("missed"))
        return QStringLiteral("Missed");
    if (kind == QLatin1String("rejected"))
        return QStringLiteral("Declined");
    if (kind == QLatin1String("blocked"))
        return QStringLiteral("Blocked");
    return QStringLiteral("Call");
}

QString PhoneLabels::duration(qint64 seconds) {
    // Minutes are not carried into hours: 3725 seconds gives "62m 5s".
    if (seconds >= 60)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    if (seconds >= 1)
        return QString::number(seconds) + QStringLiteral("s");
    return {};
}

bool PhoneLabels::sameNumber(const QString& a, const QString& b) {
    const QString first = numberCore(a);
    // The first address picks the rule: if it has digits, a second one without any cannot match.
    return !first.isEmpty() ? first == numberCore(b) : a == b;
}

bool PhoneLabels::looksLikeNumber(const QString& text) {
    // Blanks and dashes count towards the three characters: "112" passes, "+12" does not.
    static const QRegularExpression pattern(QStringLiteral("^\\+?[\\d\\s\\-()]{3,}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString PhoneLabels::bareNumber(const QString& text) {
    QString bare = text.trimmed();
    static const QRegularExpression dropped(QStringLiteral("[\\s\\-()]"));
    // A leading plus stays: "+1 (202) 555-0143" becomes "+12025550143".
    bare.remove(dropped);
    return bare;
}

} // namespace parvolan
