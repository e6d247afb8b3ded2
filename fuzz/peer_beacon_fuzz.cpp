// The beacon decoder on any datagram. What it accepts must obey the format's rules, and must
// encode to a datagram that decodes to the same beacon.

#include "app/services/peer/discovery/peer_beacon.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using parvolan::PeerBeacon;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<PeerBeacon> beacon = PeerBeacon::decode(datagram);
    if (!beacon)
        return 0;
    check(parvolan::isLowerHex(beacon->id, 32));
    if (beacon->isGoodbye()) {
        check(PeerBeacon::decode(beacon->encode(true)) == beacon);
        return 0;
    }
    check(parvolan::isLowerHex(beacon->fp, 64));
    check(beacon->port >= 1 && beacon->port <= 65535);
    check(beacon->name.size() <= PeerBeacon::kMaxNameLength);
    check(!parvolan::hasControlCharacter(beacon->name));
    check(beacon->features.size() <= PeerBeacon::kMaxFeatures);
    for (const QString& word : beacon->features)
        check(parvolan::isPeerFeatureWord(word));
    const QByteArray again = beacon->encode();
    if (again.size() <= PeerBeacon::kMaxBytes)
        check(PeerBeacon::decode(again) == beacon);
    return 0;
}
