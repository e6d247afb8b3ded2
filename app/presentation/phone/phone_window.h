#pragma once

namespace parvolan {

class DesktopRegistry;

// The layer that opens a linked device's phone pages when something outside them asks.
void registerPhoneWindow(DesktopRegistry& registry);

} // namespace parvolan
