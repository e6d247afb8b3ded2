#pragma once

#include <QStringList>

#include <optional>

namespace parvolan::virtual_mic {

// The names of the nodes the sound server publishes now, read from its registry in one round trip
// on a connection of its own; none when no sound server answers within `timeoutMs`. Blocks: call
// it from a worker, never the event loop's thread.
std::optional<QStringList> pipeWireNodeNames(int timeoutMs = 2000);

} // namespace parvolan::virtual_mic
