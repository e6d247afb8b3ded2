#pragma once

namespace parvolan {

class DesktopRegistry;

// What pairing brings to the window: the sheets for invitations pasted or scanned anywhere, a file
// another device sent to be shown here (above the players, below the sheets), and the pairing sheet
// others open.
void registerPairingWindow(DesktopRegistry& registry);

} // namespace parvolan
