#pragma once

// A camera engine of its own for the studio's tests: no device is connected, so a look set on it
// is kept (and read back) without any watch.

#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"

#include <memory>

namespace parvolan::test {

struct LoneCameraEngine {
    LoneCameraEngine() {
        VelkCamera::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.kind = QStringLiteral("camera");
        engine = std::make_unique<VelkCamera>(std::move(deps));
    }

    toolkit::Messenger messenger;
    CameraViews views{&messenger.libraryEnd()};
    NativeCameraIO io{&messenger.libraryEnd(), views};
    ListedPeers peers;
    std::unique_ptr<VelkCamera> engine;
};

} // namespace parvolan::test
