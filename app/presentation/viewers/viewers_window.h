#pragma once

namespace parvolan {

class DesktopRegistry;

// The file viewer, which the shell and other modules open over the whole window.
void registerViewersWindow(DesktopRegistry& registry);

} // namespace parvolan
