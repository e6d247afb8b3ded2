#pragma once

#include "app/services/cast/cast_target.h"
#include "app/services/hub/hub_types.h"

#include <memory>

namespace parvolan {

class SecurePeerClient;

// The connected devices a cast can go to: each row whose client announces "cast", as a target
// "pv:<key>" that shows pictures, plays sound and splits a cast by itself.
QList<CastTarget> castTargetsOf(const QList<ConnectedDevice>& devices);
// The client of the row a cast target names; none for another kind of id or a row without one.
std::shared_ptr<SecurePeerClient> castClientIn(const QList<ConnectedDevice>& devices, const QString& targetId);

} // namespace parvolan
