#pragma once

#include "app/services/cast/cast_target.h"

#include <QString>

namespace parvolan {

class CastPlayback;

// A duration as clock text: "m:ss", or "h:mm:ss" from an hour on; never below 0:00.
QString castTime(Millis duration);
// What the receiver does, in one line: loading, paused, or playing (the sound or the picture
// alone in the split modes).
QString castWords(const CastTarget& target, CastMode mode, const CastStatus& status);
// Whether a target can take a file this way: a file without pictures needs sound; picture and
// sound need both; the sound alone needs sound and a receiver that would not show the picture
// too (unless it splits a cast by itself); the picture alone needs pictures.
bool castFits(const CastTarget& target, CastMode mode, bool pictures);

} // namespace parvolan
