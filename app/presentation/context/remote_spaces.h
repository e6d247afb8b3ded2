#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class SpaceService;

// The disk space of connected devices as the window reaches it, by the device's fingerprint.
struct RemoteSpaces {
    // The device's space service while it is connected; null otherwise.
    std::function<std::shared_ptr<SpaceService>(const QString& fingerprint)> of;
    // Whether the device offers its space and lets this one change things there.
    std::function<bool(const QString& fingerprint)> canClean;
};

} // namespace parvolan
