#pragma once

#include "host/camera/effects_face.h"

#include <opencv2/core.hpp>

#include <vector>

namespace parvolan::camera {

// The person behind each face, drawn from the face alone: a head a little larger than the face
// box, a neck and the shoulders below it, white on black. No person-segmentation model is
// shipped by a package this program can depend on, so the background stage works on this
// silhouette; its edge is feathered by the pipeline.
cv::Mat headAndShoulders(const std::vector<EffectsFace>& faces, cv::Size size);

} // namespace parvolan::camera
