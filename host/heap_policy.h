#pragma once

namespace parvolan {

// Sets the allocator's policy for a program that runs for days. Called first thing in main,
// before any thread starts.
void setLongRunHeapPolicy();

} // namespace parvolan
