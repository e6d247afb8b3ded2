#pragma once

#include "host/camera/look_stages.h"

#include <opencv2/core.hpp>

#include <array>

namespace parvolan::camera {

// Registers the 25 named colour styles of a look with the catalogue the pipeline and the
// thumbnail strip draw from. Sizes follow the picture: k = (larger side) / 1280.
void addColourFilters(FilterCatalogue& catalogue);

// The "cinema" grade as a 24×24×24 colour cube: red fastest, then green, then blue, each entry
// red, green, blue, alpha on 0..1. Built on first use, once per process, and never changed after.
const std::array<float, 24 * 24 * 24 * 4>& cinemaCube();

// A picture through a colour cube of `side` entries per axis (trilinear between entries).
cv::Mat throughCube(const cv::Mat& picture, const float* cube, int side);

// The two styles that take the picture apart by colour channel.
cv::Mat glitched(const cv::Mat& picture, double now);
cv::Mat taped(const cv::Mat& picture, double now);

} // namespace parvolan::camera
