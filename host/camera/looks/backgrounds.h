#pragma once

#include "host/camera/effects_look.h"
#include "host/camera/looks/camera_art.h"

#include <opencv2/core.hpp>

#include <QStringList>

namespace parvolan::camera {

// What is seen behind the person: the room blurred ("blur", "portrait"), darkened ("spotlight"),
// greyed ("colorPop"), or replaced by a painted scene, a plain colour or the look's photo. `mask`
// is white where the person is (8 bits, feathered); `photo` is the look's photo already read and
// confined to the backgrounds folder, at the picture's size or to be cover-cropped to it (empty:
// none, which shows a soft blur instead). An unknown kind hands the very picture back.
cv::Mat behindPerson(const cv::Mat& picture, const cv::Mat& mask, const EffectsLook& look, const cv::Mat& photo,
                     CameraArt& art);

// The kinds above, in the studio's order, and the painted scenes' names.
const QStringList& backgroundKinds();
const QStringList& sceneNames();

// The photo scaled to cover `size` and cropped around its middle.
cv::Mat coverCropped(const cv::Mat& photo, cv::Size size);

// out = fore·m + back·(1 − m), per pixel, with m the 8-bit mask.
cv::Mat blendWithMask(const cv::Mat& fore, const cv::Mat& back, const cv::Mat& mask);

// A premultiplied picture as the camera's blue, green, red, unused (it is opaque where used).
cv::Mat opaquePicture(const QImage& image);

} // namespace parvolan::camera
