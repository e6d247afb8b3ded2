#pragma once

#include "app/services/peer/server/peer_socket_feature.h"

namespace parvolan {

// The pictures of a screen another device shares with this one ("/screen", word "screen"),
// handed as they come to whoever takes them.
class ScreenFeature final : public PeerSocketFeature {
public:
    static inline const PeerSocketRow kRow{QStringLiteral("/screen"), QStringLiteral("screen"),
                                           QStringLiteral("No screen here")};

    explicit ScreenFeature(PeerSocketDeps deps);

    // Asks the device of the session under `token` to open its screen socket back to this one
    // (see `PeerSocketFeature::queueDialBack`).
    bool queueDial(const QString& token) { return queueDialBack(token); }
};

} // namespace parvolan
