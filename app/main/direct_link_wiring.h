#pragma once

#include <memory>

namespace parvolan {

class DeviceHub;
class DirectLink;

// The direct Wi-Fi link for large transfers with a phone: made over the hub's clients and the
// host's Wi-Fi, it answers the phones' "/direct" requests on every peer server the hub makes and
// checks the hub's devices every two seconds. Registered before the hub starts. Off for good
// when PARVOLAN_NO_DIRECT is set (test runs); without NetworkManager every move ends quietly in
// the link's trace, as the computer's internet cannot be told to survive it.
std::shared_ptr<DirectLink> wireDirectLink(DeviceHub& hub);

} // namespace parvolan
