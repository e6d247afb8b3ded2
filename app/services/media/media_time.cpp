#include "app/services/media/media_time.h"

#include <algorithm>

namespace parvolan {

QString mediaTime(std::chrono::microseconds duration) {
    const qint64 seconds = std::clamp<qint64>(duration.count() / 1'000'000, 0, 999'999);
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
               two(seconds % 60);
    return QString::number(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
}

double cinemaScale(QSizeF content, QSizeF box) {
    if (!(content.width() > 0) || !(content.height() > 0))
        return 1.0;
    if (!(box.width() > 0) || !(box.height() > 0))
        return 0.0;
    // The whole frame, always: a picture that covered its box lost the sides of a film's frame
    // (a person missed what was at the edges, and titles were cut).
    return std::min(box.width() / content.width(), box.height() / content.height());
}

} // namespace parvolan
