#pragma once

#include "app/presentation/phone/phone_context.h"
#include "app/services/phone_link/remote/phone_remote.h"
#include "app/services/phone_live/phone_live_feature.h"

#include <functional>
#include <optional>

#include <memory>

namespace parvolan {

class DeviceHub;
class PhonePageRequests;
class SecurePeerClient;

// The phone operation of a connected device's client, while that client lives.
PhoneRemote::Ask phoneAskOver(std::weak_ptr<SecurePeerClient> client);

// For a link key, the remote of the first connected device under that key whose client is open;
// nothing when there is none. Asked afresh each time, so a phone that went has no remote.
PhoneRemoteLookup phoneRemotesOf(const DeviceHub& hub);

// How the device trays find a connected device's notice link, whether its phone pages can be
// reached, and how they open.
PhoneLiveFeature::Links phoneLiveLinks(const DeviceHub& hub, PhonePageRequests& pages);

// The link key and kind of the connected device with a fingerprint, as the device pages ask.
std::function<std::optional<PhoneLinkOf>(const QString& fingerprint)> phoneLinksOf(const DeviceHub& hub);

} // namespace parvolan
