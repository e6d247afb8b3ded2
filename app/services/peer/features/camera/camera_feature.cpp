/*
 * Ties the camera's socket row to the shared socket feature.
 */
#include "app/services/peer/features/camera/camera_feature.h"

namespace parvolan {

CameraFeature::CameraFeature(PeerSocketDeps deps)
    : PeerSocketFeature(kRow, std::move(deps)) {}

} // namespace parvolan
