#pragma once

namespace parvolan {

class DesktopRegistry;

// The transfer corner, above every page and below the sheets and toasts.
void registerTransfersWindow(DesktopRegistry& registry);

} // namespace parvolan
