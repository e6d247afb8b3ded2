#pragma once

#include "host/camera/effects_face.h"

#include <opencv2/core.hpp>

#include <QString>

#include <vector>

namespace parvolan::camera {

// Bends the picture around each face for the warp stickers "bigEyes" (a bump on each eye),
// "bubble" (a bump over the face) and "tiny" (a pinch); any other sticker hands the very picture
// back. Each warp acts on the picture as already warped for the faces before it.
cv::Mat warped(const cv::Mat& picture, const std::vector<EffectsFace>& faces, const QString& sticker);

// Smooths and slightly lifts the skin of every face by `amount`, leaving the eyes and the mouth
// sharp; one blur serves all faces. No faces: the very picture back.
cv::Mat touchedUp(const cv::Mat& picture, const std::vector<EffectsFace>& faces, double amount);

// The lens warps on their own: `scale` > 0 magnifies the middle of the circle (a bump), a pinch
// draws the circle's content towards its middle.
cv::Mat bumped(const cv::Mat& picture, QPointF centre, double radius, double scale);
cv::Mat pinched(const cv::Mat& picture, QPointF centre, double radius, double scale);

} // namespace parvolan::camera
