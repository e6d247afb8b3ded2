#pragma once

#include <QString>

namespace parvolan {

class CastLocalPlayer;
class CastService;

// Asked by the viewer's video page before it plays its file: answers whether the running cast
// plays `path`, in which case the page does not start it here (it would play on both devices).
// The page's `player` is offered to that cast, which binds it to take over where the receiver
// stops when the cast holds no player of its own yet (a cast in full only).
bool joinRunningCast(CastService& service, const QString& path, CastLocalPlayer* player);

} // namespace parvolan
