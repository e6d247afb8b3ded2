#pragma once

#include "app/services/look_words/camera_look_words.h"

#include <QString>

namespace parvolan::studio {

// The choices of each tab are the look's own words.
using looks::Choice;
using looks::Colour;
using looks::Scene;
using looks::Tune;
using looks::backgroundKinds;
using looks::borders;
using looks::colours;
using looks::filterGroups;
using looks::filters;
using looks::known;
using looks::scenes;
using looks::stickers;
using looks::tags;
using looks::tunes;

// The rounded percentage: "60%".
QString percentText(double value);
// A tune's value text: "0", "+25" (only for a centred tune), "25", "-25".
QString tuneText(double value, bool centred);
// "Off" at 0, else the percentage.
QString touchUpText(double value);
// "Far", "Close" or the value × 100.
QString distanceText(double value);
// "0", "+0.7" or "-1.3".
QString exposureText(double value);

} // namespace parvolan::studio
