#pragma once

#include "host/camera/effects_face.h"
#include "host/camera/looks/camera_art.h"

#include <opencv2/core.hpp>

#include <QString>

#include <vector>

namespace parvolan::camera {

// Draws the look's sticker on every face, in place: pieces sized in eye spans, placed on face
// points and turned with the face's roll; `seconds` moves the animated ones. Warp names and
// unknown names draw nothing. `picture` must be the stage's own (never the camera's buffer).
void drawStickers(cv::Mat& picture, const std::vector<EffectsFace>& faces, const QString& sticker, double seconds,
                  CameraArt& art);

// The sticker names this stage draws, in the studio's order.
const QStringList& stickerNames();

} // namespace parvolan::camera
