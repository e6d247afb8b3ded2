#pragma once

#include "toolkit/messenger.h"

// The library's entry, called by the host once its native features and their channels exist.
// `messenger` is the library's end of the link to the host; it lives for the whole run.
extern "C" int parvolan_main(parvolan::toolkit::BinaryMessenger* messenger);
