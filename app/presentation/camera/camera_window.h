#pragma once

namespace parvolan {

class DesktopRegistry;

// The layer that opens other devices' camera viewers over the window.
void registerCameraWindow(DesktopRegistry& registry);

} // namespace parvolan
