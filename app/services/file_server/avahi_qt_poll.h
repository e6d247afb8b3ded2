#pragma once

// Avahi's client library asks its host program for a poll loop: file descriptors to watch and
// timers. Debian ships such an adapter for Qt 5 only, so this one serves Qt 6's event loop with
// socket notifiers and single-shot timers.

struct AvahiPoll;

namespace parvolan {

// The poll interface over the calling thread's Qt event loop; valid for the program's life.
const AvahiPoll* qtAvahiPoll();

} // namespace parvolan
