#pragma once

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "app/core/async/task.h"
#include <QVariant>

namespace parvolan::toolkit {
class CaptureTap;
class TextureRegistry;
}

namespace parvolan {

// The library's end of the link to the host, set once by the library's entry. Until then (and
// in tests that run services without a host) every call finds no handler.
class PlatformChannels {
public:
    static void install(toolkit::BinaryMessenger* messenger);
    static toolkit::BinaryMessenger* messenger();
    // The pictures the host makes for the library's views (another device's screen); null
    // without a host.
    static void installTextures(toolkit::TextureRegistry* textures);
    static toolkit::TextureRegistry* textures();
    // The host's captured sound off its capture thread; null without a host.
    static void installCaptureTap(toolkit::CaptureTap* tap);
    static toolkit::CaptureTap* captureTap();
    // A method channel on the library's end, or on a messenger that answers nothing when
    // no host is installed.
    static toolkit::MethodChannel method(const QString& name);
};

// Calls a host method the way every library service does: a missing handler or a platform
// error means the feature is unavailable here, so the caller gets `unavailable` (null, false or
// an empty list) instead of a failure. The reason is logged at debug level.
Task<QVariant> callOrUnavailable(QString channel, QString method, QVariant arguments = {},
                                        QVariant unavailable = {});

} // namespace parvolan
