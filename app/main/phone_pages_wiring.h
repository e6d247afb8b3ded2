#pragma once

#include "app/services/phone_link/remote/phone_remote.h"

#include <memory>

namespace parvolan {

class DeviceHub;
class SecurePeerClient;

// The phone operation of a connected device's client, while that client lives.
PhoneRemote::Ask phoneAskOver(std::weak_ptr<SecurePeerClient> client);

// For a link key, the remote of the first connected device under that key whose client is open;
// nothing when there is none. Asked afresh each time, so a phone that went has no remote.
PhoneRemoteLookup phoneRemotesOf(const DeviceHub& hub);

} // namespace parvolan
