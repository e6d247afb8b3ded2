#include "app/main/feature_joints.h"

namespace parvolan {

void registerFeatures(const FeatureJoints& joints) {
    // Sound, camera and screen, the phone link, content search and the assistant join here as
    // they are built, each by its own `register…(joints, parts)`.
    static_cast<void>(joints);
}

} // namespace parvolan
