#pragma once

namespace parvolan {

class DesktopRegistry;

// The floating video, above every page and the viewer; it grows back into the shell's viewer.
void registerVideoWindow(DesktopRegistry& registry);

} // namespace parvolan
