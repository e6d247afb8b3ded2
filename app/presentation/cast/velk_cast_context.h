#pragma once

// What the cast types of the interface reach, set by the composition root beside the app
// context (QML makes these types without constructor arguments); each test sets its own.
// Everything is null until set: the types then show no cast.

#include "app/services/cast/viewer_destination.h"

#include <functional>

namespace parvolan {

class CastArrivals;
class CastService;
class DeviceLinks;
class VelkToasts;

struct VelkCastContext {
    CastService* cast = nullptr;
    // Where casts from own devices arrive, for the receiver screen.
    CastArrivals* castArrivals = nullptr;
    // Where the owner is asked whether another device may cast here.
    DeviceLinks* links = nullptr;
    // The connected devices a file can be opened on (the cast sheet's rows for devices that do
    // not take casts).
    std::function<QList<ViewerDestination>()> destinations = {};
    // Where the cast's failures and hand-overs are told.
    VelkToasts* toasts = nullptr;

    static const VelkCastContext& current();
};

// Makes `context` the current one while it lives and puts back the one before when it goes.
class VelkCastContextScope {
public:
    explicit VelkCastContextScope(VelkCastContext context);
    ~VelkCastContextScope();
    VelkCastContextScope(const VelkCastContextScope&) = delete;
    VelkCastContextScope& operator=(const VelkCastContextScope&) = delete;

private:
    VelkCastContext m_previous;
};

} // namespace parvolan
