#pragma once

namespace parvolan {

class DesktopRegistry;

// The sheets and menus over the whole window (blurring the page under them), and the toasts above
// everything.
void registerKitWindow(DesktopRegistry& registry);

} // namespace parvolan
