#pragma once

namespace parvolan {

class DesktopRegistry;

// A connected device's files, the page a tab opens for a device.
void registerRemoteWindow(DesktopRegistry& registry);

} // namespace parvolan
