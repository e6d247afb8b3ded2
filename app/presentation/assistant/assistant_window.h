#pragma once

namespace parvolan {

class DesktopRegistry;

// The Ask panel, opened by name from the toolbar's "Search or ask" field.
void registerAssistantWindow(DesktopRegistry& registry);

} // namespace parvolan
