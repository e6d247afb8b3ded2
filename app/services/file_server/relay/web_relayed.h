#pragma once

// The relayed request both halves of the relay work on: the routes that answer from the device
// (web_relay_api.cpp) and those that move a file's bytes (web_relay_transfers.cpp).

#include "app/services/file_server/relay/web_relay_api.h"
#include "app/services/file_server/web_route.h"

#include <QString>

#include <memory>

namespace parvolan {

class SecurePeerClient;
class WebRelayReads;

// One relayed request with what it needs: the call, the device and the client that carries the
// browser's name to it.
struct WebRelayApi::Relayed {
    WebCall call;
    QString subPath;
    WebRelayTarget target;
    std::shared_ptr<SecurePeerClient> client;
    bool edit = false;
    WebRelayOptions options;
    std::shared_ptr<WebRelayReads> reads;
};

} // namespace parvolan
