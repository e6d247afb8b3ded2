#pragma once

namespace parvolan {

class DesktopRegistry;

// The mini player and the full player, above every page and below the sheets.
void registerMusicWindow(DesktopRegistry& registry);

} // namespace parvolan
