#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The words a camera look is written in: every name a look may hold, the label a person reads
// for it, and for some what else they show. The first of each list is its default, and what a
// reader takes for a name it does not know.
namespace parvolan::looks {

// One choice: its name in the look, its label, and what it shows beside the label (a filter's
// group, a sticker's emoji).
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

// The tune of that name, or null.
const Tune* tuneNamed(const QString& name);
// A tune's value as every reader of a look holds it: a finite number kept within the tune's
// range; none for a name that is no tune or a number that is not finite. A look comes from
// another device as well, and an adjustment far outside its range makes the picture unusable.
std::optional<double> tuneValue(const QString& name, double value);
// A strength (a filter's, the touch-up's, a background's): a finite number held in 0 to 1, else
// the fallback. The background's blur grows with it, so an unbounded one stalls every frame.
double unitOr(double value, double fallback);
// `value` when the list knows it, else the list's first name.
QString nameIn(const QList<Choice>& list, const QString& value);

} // namespace parvolan::looks
