#pragma once

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

// What each interface module brings to the window (its layers and the pages others open by
// name), one line per module.
void registerWindows(DesktopRegistry& registry);

// The window's registry of one run (or one test that makes the root view), current while it lives.
struct WindowParts {
    DesktopRegistry registry;
    DesktopRegistryScope scope{registry};

    WindowParts() { registerWindows(registry); }
    WindowParts(const WindowParts&) = delete;
    WindowParts& operator=(const WindowParts&) = delete;
};

} // namespace parvolan
