#pragma once

// The hub's own tests reach its state through this, to drive and read its steps one by one where
// no outside behaviour shows them (a claim from an address nothing on loopback can speak from,
// the auto-connect timer, a client's missed polls). Nothing outside these tests includes it.

#include "app/services/hub/device_hub.h"
#include "app/services/hub/internal/hub_state.h"

#include <memory>

namespace parvolan {

struct HubTestAccess {
    static const std::shared_ptr<HubState>& state(const DeviceHub& hub) { return hub.m_state; }
};

} // namespace parvolan
