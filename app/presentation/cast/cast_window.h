#pragma once

namespace parvolan {

class DesktopRegistry;

// The running cast's corner, the cast sheet, and a cast from another own device here.
void registerCastWindow(DesktopRegistry& registry);

} // namespace parvolan
