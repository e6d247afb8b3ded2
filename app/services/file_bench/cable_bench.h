#pragma once

namespace parvolan {

class CablePeers;
class DeviceHub;

// Lets a "bench" event of the host's cable run the file speed test against the hub's clients,
// or only those whose platform word it names, for as long as the hub lives.
void benchOnCableEvents(const CablePeers& cable, DeviceHub& hub);

} // namespace parvolan
