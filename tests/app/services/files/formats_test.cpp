// The date text every listing shows, against a fixed "now" in local time.
#include "app/services/files/local_files_service.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// No time zone is given, so Qt takes the date and time as local; the default is noon.
QDateTime local(int year, int month, int day, int hour = 12, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

TEST(FormatWhenTest, NamesTodayYesterdayAndOtherDaysByCalendarDate) {
    const QDateTime now = local(2025, 3, 14, 15, 30);
    // Ten minutes into the year, so yesterday lies in another year and must still read "Yesterday"
    // instead of a date with its year.
    const QDateTime newYear = local(2025, 1, 1, 0, 10);
    // Days are told apart by date and not by hours passed: 00:01 on March 13 is more than 39 hours
    // before 15:30 on March 14, yet it reads "Yesterday". The year is shown when it differs from
    // that of `now`, and tomorrow gets a plain date.
    const struct {
        const char* name;
        QDateTime when;
        QDateTime now;
        const char* text;
    } cases[] = {
        {"today, two digits", local(2025, 3, 14, 9, 5), now, "Today 09:05"},
        {"today at midnight", local(2025, 3, 14, 0, 0), now, "Today 00:00"},
        {"later today", local(2025, 3, 14, 23, 59), now, "Today 23:59"},
        {"yesterday late", local(2025, 3, 13, 23, 59), now, "Yesterday"},
        {"yesterday early", local(2025, 3, 13, 0, 1), now, "Yesterday"},
        {"two days ago", local(2025, 3, 12, 23, 0), now, "Mar 12"},
        {"no leading zero", local(2025, 2, 3), now, "Feb 3"},
        {"one year earlier", local(2024, 3, 14, 9, 5), now, "Mar 14, 2024"},
        {"tomorrow", local(2025, 3, 15), now, "Mar 15"},
        {"yesterday across the year", local(2024, 12, 31, 23, 0), newYear, "Yesterday"},
        {"earlier last year", local(2024, 12, 30), newYear, "Dec 30, 2024"},
        {"every month's name", local(2025, 9, 30), now, "Sep 30"},
        {"another month's name", local(2025, 11, 1), now, "Nov 1"},
        {"a time given in UTC is shown in local time", local(2025, 3, 14, 9, 5).toUTC(), now, "Today 09:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFilesService::formatWhen(c.when, c.now), QLatin1String(c.text)) << c.name;
}

} // namespace
} // namespace parvolan
