#pragma once

#include "host/camera/effects_look.h"

#include <opencv2/core.hpp>

namespace parvolan::camera {

// The tune sliders of a look, in their fixed order: brightness, contrast and saturation; warmth
// and tint; shadows; sharpness; vignette; grain. A slider at 0 (or absent) costs nothing; an
// empty map hands the very picture back.
cv::Mat adjusted(const cv::Mat& picture, const EffectsLook& look, double now);

// Film grain at `amount` opacity, blended soft-light; the pattern steps 24 times a second and
// repeats after 97 steps.
cv::Mat grain(const cv::Mat& picture, double amount, double now);

// Thin dark horizontal lines of `strength` opacity, `spacing` pixels high with gaps as high.
cv::Mat scanlines(const cv::Mat& picture, double strength, double spacing);

// Where the grain pattern lies at `now`: the step's offset into the endless noise.
cv::Point2d grainOffset(double now);

} // namespace parvolan::camera
