#pragma once

#include "host/camera/effects_look.h"
#include "host/camera/looks/camera_art.h"

#include <opencv2/core.hpp>

#include <QString>
#include <QStringList>
#include <QTime>

namespace parvolan::camera {

// What sits on top of the finished picture, after the framing so it never zooms: the border
// ("cinema" bars, a "neon" frame whose hues turn, camcorder "rec" marks with a running badge, a
// "soft" vignette), the clock pill and the name tag. Sizes are shares of the shorter side.
// `elapsed`: seconds since the view's pipeline was made (the badge counts from there);
// `clock`: the wall-clock time of this picture. Draws into `picture`, which must be the stage's own.
void drawOverlays(cv::Mat& picture, const EffectsLook& look, double elapsed, QTime clock, CameraArt& art);

// The badge's text after `elapsed` seconds ("REC  hh:mm:ss", hours not wrapped) and whether its
// dot shows (the first half of every second).
QString recordingBadge(double elapsed);
bool recordingDot(double elapsed);

// The height of each cinema bar on a picture of (w, h).
double cinemaBar(int w, int h);

// The border and tag styles, in the studio's order.
const QStringList& borderNames();
const QStringList& tagStyles();

} // namespace parvolan::camera
