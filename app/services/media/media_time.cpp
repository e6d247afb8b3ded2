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
    const double sx = box.width() / content.width();
    const double sy = box.height() / content.height();
    const double cover = std::max(sx, sy);
    const double contain = std::min(sx, sy);
    return cover / contain <= 4.0 / 3.0 ? cover : contain;
}

} // namespace parvolan
