#pragma once

#include "app/services/peer/server/peer_socket_feature.h"

namespace parvolan {

// The notices another device mirrors to this one ("/notify", word "notify"),
// handed as they come to whoever takes them.
class NoticesFeature final : public PeerSocketFeature {
public:
    static inline const PeerSocketRow kRow{QStringLiteral("/notify"), QStringLiteral("notify"),
                                           QStringLiteral("No notices here")};

    explicit NoticesFeature(PeerSocketDeps deps);
};

} // namespace parvolan
