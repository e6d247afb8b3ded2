#pragma once

namespace parvolan {

class DesktopRegistry;

// Where the live things show beyond the device pages: a device's ability tray under its card in
// the connection list ("connectionCard/below").
void registerLiveWindow(DesktopRegistry& registry);

} // namespace parvolan
