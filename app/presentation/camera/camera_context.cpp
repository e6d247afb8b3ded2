/*
 * Holds the one process-wide camera context, built on first use.
 */
#include "app/presentation/camera/camera_context.h"

namespace parvolan {

CameraContext& CameraContext::slot() {
    static CameraContext context;
    return context;
}

} // namespace parvolan
