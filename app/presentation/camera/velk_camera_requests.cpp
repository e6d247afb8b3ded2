#include "app/presentation/camera/velk_camera_requests.h"

#include "app/presentation/camera/camera_context.h"

namespace parvolan {

VelkCameraRequests::VelkCameraRequests(QObject* parent) : VelkCameraRequests(CameraContext::current().requests, parent) {}

VelkCameraRequests::VelkCameraRequests(CameraPageRequests* requests, QObject* parent) : QObject(parent) {
    if (requests)
        connect(requests, &CameraPageRequests::opened, this, &VelkCameraRequests::openRequested);
}

} // namespace parvolan
