#pragma once

namespace parvolan {

class DesktopRegistry;

// The code editor the shell opens over the whole window for one text file.
void registerCodeWindow(DesktopRegistry& registry);

} // namespace parvolan
