#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace parvolan::camera::kit {

// The picture operations every look is built from. Pictures are 8-bit blue, green, red, unused
// (the camera's own layout); colour values in the formulas run 0..1. Each operation returns a new
// picture of the input's size and never writes into its input, so a stage may hand the camera's
// own picture to any of them.

// One output channel of a colour matrix: coefficients on red, green, blue and alpha (alpha is 1
// in every camera picture), and a bias.
struct MatrixRow {
    double red = 0, green = 0, blue = 0, alpha = 0, bias = 0;
};

// out.c = row_c · (r, g, b, 1) + bias_c, clamped.
cv::Mat colourMatrix(const cv::Mat& picture, const MatrixRow& red, const MatrixRow& green, const MatrixRow& blue);
// Saturation as a mix towards the Rec. 709 luma, then brightness added, then contrast around
// mid grey: one matrix, so the three cost one pass.
cv::Mat colourControls(const cv::Mat& picture, double brightness, double saturation, double contrast);
// Light multiplied by 2^ev, in linear light (the sRGB curve undone and redone).
cv::Mat exposure(const cv::Mat& picture, double ev);
// colourControls, then each channel rounded to `levels` steps, in one pass.
cv::Mat posterizedControls(const cv::Mat& picture, double brightness, double saturation, double contrast, int levels);
// Every channel clamped sum of the two pictures.
cv::Mat addition(const cv::Mat& top, const cv::Mat& back);
// The soft-light blend of a grey layer (one channel) over the picture, at the layer's opacity.
cv::Mat softLight(const cv::Mat& back, const cv::Mat& greyTop, double opacity);
// Darkens away from `centre`: fully lit inside radius·(1 − falloff), darkest (1 − intensity,
// not below black) at radius and beyond, a smooth step between.
cv::Mat vignette(const cv::Mat& picture, cv::Point2d centre, double radius, double intensity, double falloff);
// Gaussian blur whose edges repeat the border pixels (a blurred picture never darkens towards its
// edges); wide blurs work on a quarter-size copy, which looks the same and costs a sixteenth.
cv::Mat blurred(const cv::Mat& picture, double sigma);
// A glow: the picture screened with its own blur at `intensity`.
cv::Mat bloom(const cv::Mat& picture, double radius, double intensity);
// Saturation raised most where colour is weakest, so skin and already strong colours keep.
cv::Mat vibrance(const cv::Mat& picture, double amount);
// A warm brown monochrome mixed in by `intensity`.
cv::Mat sepia(const cv::Mat& picture, double intensity);
// Shadows lifted by `shadows` (0: none) and highlights kept at `highlights` (1: unchanged).
cv::Mat highlightShadow(const cv::Mat& picture, double shadows, double highlights);
// The difference to a blur of `radius` added back at `intensity`.
cv::Mat unsharp(const cv::Mat& picture, double radius, double intensity);
// Rec. 709 luma as one 8-bit channel, and a grey picture of it.
cv::Mat luma(const cv::Mat& picture);
cv::Mat greyPicture(const cv::Mat& luma);
// The picture moved sideways by `dx` pixels; what is uncovered is black.
cv::Mat shifted(const cv::Mat& picture, double dx);
// Every channel of the picture through one 256-entry table (and alpha kept).
cv::Mat throughTable(const cv::Mat& picture, const std::array<uchar, 256>& table);
// Hue turned by `radians` around the grey axis (the YIQ rotation); works on premultiplied
// pictures too, since grey stays grey and the operation is linear.
cv::Mat hueTurned(const cv::Mat& picture, double radians);

// sRGB curve, for operations that work in light rather than in stored values.
double toLinear(double encoded);
double toEncoded(double linear);

} // namespace parvolan::camera::kit
