/*
 * Awaits one host call and folds the channel's two failure types, a host error and a missing
 * channel, into a single exception type, so callers need only one catch.
 */
#include "app/services/picture_sharing/picture_host_call.h"

#include "app/services/picture_sharing/velk_camera_io.h"

namespace parvolan {

Task<QVariant> callPictureHost(toolkit::MethodChannel channel, QString method, QVariant arguments, QString missing) {
    try {
        co_return co_await channel.call(method, arguments);
    } catch (const toolkit::PlatformException& e) {
        throw CameraIOException(e.message().isEmpty() ? e.code() : e.message());
    } catch (const toolkit::MissingPluginException&) {
        throw CameraIOException(missing);
    }
}

} // namespace parvolan
