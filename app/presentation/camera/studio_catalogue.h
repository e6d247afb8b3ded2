#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace parvolan::studio {

// One choice of a studio tab: its name in the look, the label a person reads, and what it shows
// beside the label (a filter's group, a sticker's emoji).
struct Choice {
    const char* name;
    const char* label;
    const char* extra = "";
};

// Every filter in the order of the host's live strip, whose cells follow it.
const QList<Choice>& filters();
// The filter groups in the order the roomy studio heads them.
const QList<Choice>& filterGroups();
const QList<Choice>& backgroundKinds();
const QList<Choice>& stickers();
const QList<Choice>& tags();
const QList<Choice>& borders();

struct Tune {
    const char* name;
    const char* label;
    double minimum;
};
const QList<Tune>& tunes();

struct Scene {
    const char* name;
    const char* label;
    std::uint32_t colors[3];
};
const QList<Scene>& scenes();

struct Colour {
    std::uint32_t argb;
    // Empty: shown as "Color".
    const char* name;
};
const QList<Colour>& colours();

bool known(const QList<Choice>& list, const QString& name);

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
