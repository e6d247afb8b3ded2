#pragma once

#include <cstddef>
#include <functional>

namespace parvolan {

// Splitting one large computation over the processor pool, for work that already runs off the
// event loop (a worker) and must finish before it goes on.

// How many parts `count` items are worth: one per few thousand items, at most one per
// processor; below a few parts the threads would cost more than they save.
int partsFor(size_t count);

// The first of `count` items that part `part` of `parts` works on.
inline size_t partStart(size_t count, int parts, int part) { return count * size_t(part) / size_t(parts); }

// Runs part(0) ... part(parts - 1), some on the processor pool and the rest on this thread,
// and returns when all have ended. This thread takes parts too and waits only for parts
// already running, so a busy pool slows the work down but cannot stall it. A part's failure is
// carried back and thrown here once every part has ended.
void inParts(int parts, const std::function<void(int)>& part);

} // namespace parvolan
