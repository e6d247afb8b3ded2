#pragma once

#include <QSizeF>
#include <QString>

#include <chrono>

namespace parvolan {

// The text of a media time: "m:ss" below an hour, "h:mm:ss" from an hour on; negative times
// read "0:00" and times are capped at 999,999 seconds.
QString mediaTime(std::chrono::microseconds duration);

// The scale at which a picture of `content` size is drawn in `box`: the whole picture at its own
// shape, with bars where the box has another shape. A picture with no size is drawn at 1; a box
// with no room at 0.
double cinemaScale(QSizeF content, QSizeF box);

} // namespace parvolan
