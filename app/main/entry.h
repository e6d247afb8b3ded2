#pragma once

#include "toolkit/engine.h"

// The library's entry, called by the host once its native features and their channels exist.
// It starts the library's start-up and returns at once; `engine` lives for the whole run.
extern "C" int parvolan_main(const parvolan::toolkit::EngineHandle* engine);
