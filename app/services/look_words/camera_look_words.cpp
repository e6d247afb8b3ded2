/*
 * Holds the fixed tables of a camera look and the checks that bring a look's words and numbers
 * back to them. Each table is a local static list, built on the first call and handed out by
 * constant reference, so pointers into it stay good afterwards. Names go through known() and
 * nameIn(), which scan a list in order; numbers go through tuneValue() and unitOr(), which reject
 * what is not finite and clamp the rest.
 */
#include "app/services/look_words/camera_look_words.h"

#include <algorithm>
#include <cmath>

namespace parvolan::looks {

// The third word of each row has to be a name from filterGroups(), so a filter in a new group
// needs a row there too.
const QList<Choice>& filters() {
    static const QList<Choice> list{
        {"none", "Original", "looks"},    {"vivid", "Vivid", "looks"},       {"warm", "Warm", "looks"},
        {"cool", "Cool", "looks"},        {"cinema", "Cinema", "looks"},     {"golden", "Golden hour", "looks"},
        {"chrome", "Chrome", "looks"},    {"fade", "Fade", "looks"},         {"vintage", "Vintage", "looks"},
        {"dream", "Dream", "looks"},      {"drama", "Drama", "looks"},       {"mono", "Mono", "looks"},
        {"noir", "Noir", "looks"},        {"cyber", "Cyber", "art"},         {"neon", "Neon", "art"},
        {"comic", "Comic", "art"},        {"sketch", "Sketch", "art"},       {"posterize", "Pop art", "art"},
        {"halftone", "Halftone", "art"},  {"pixel", "Pixel", "art"},         {"thermal", "Thermal", "fun"},
        {"night", "Night vision", "fun"}, {"xray", "X-ray", "fun"},          {"glitch", "Glitch", "fun"},
        {"vhs", "VHS", "fun"},            {"kaleido", "Kaleido", "fun"}};
    return list;
}

const QList<Choice>& filterGroups() {
    static const QList<Choice> list{{"looks", "Looks"}, {"art", "Art"}, {"fun", "Fun"}};
    return list;
}

const QList<Choice>& backgroundKinds() {
    static const QList<Choice> list{{"off", "Off"},           {"blur", "Blur"},       {"portrait", "Portrait"},
                                    {"spotlight", "Spotlight"}, {"colorPop", "Color pop"}, {"scene", "Scene"},
                                    {"color", "Color"},       {"photo", "Your photo"}};
    return list;
}

const QList<Choice>& stickers() {
    static const QList<Choice> list{
        {"none", "None", ""},
        {"shades", "Shades", "\U0001F576\uFE0F"},
        {"thug", "Thug life", "\U0001F60E"},
        {"crown", "Crown", "\U0001F451"},
        {"tophat", "Top hat", "\U0001F3A9"},
        {"party", "Party", "\U0001F973"},
        {"cat", "Cat", "\U0001F431"},
        {"dog", "Dog", "\U0001F436"},
        {"bunny", "Bunny", "\U0001F430"},
        {"devil", "Devil", "\U0001F608"},
        {"angel", "Angel", "\U0001F607"},
        {"mustache", "Mustache", "\U0001F978"},
        {"clown", "Clown", "\U0001F921"},
        {"hearts", "Hearts", "\U0001F60D"},
        {"laser", "Laser eyes", "\U0001F534"},
        {"sparkles", "Sparkles", "\u2728"},
        {"fire", "On fire", "\U0001F525"},
        {"bigEyes", "Big eyes", "\U0001F440"},
        {"bubble", "Bubble head", "\U0001F388"},
        {"tiny", "Tiny face", "\U0001F90F"}};
    return list;
}

const QList<Choice>& tags() {
    static const QList<Choice> list{{"glass", "Glass"}, {"bold", "Bold"}, {"neon", "Neon"}};
    return list;
}

const QList<Choice>& borders() {
    static const QList<Choice> list{{"none", "None"}, {"cinema", "Cinema bars"}, {"neon", "Neon"},
                                    {"rec", "Camcorder"}, {"soft", "Soft edge"}};
    return list;
}

// The last number is the lower end of the range: -1 for tunes that go both ways, 0 for those that
// only add. The upper end is 1 for all of them and stands in tuneValue().
const QList<Tune>& tunes() {
    static const QList<Tune> list{{"brightness", "Brightness", -1}, {"contrast", "Contrast", -1},
                                  {"saturation", "Saturation", -1}, {"warmth", "Warmth", -1},
                                  {"tint", "Tint", -1},             {"shadows", "Shadows", -1},
                                  {"sharpness", "Sharpness", 0},    {"vignette", "Vignette", 0},
                                  {"grain", "Grain", 0}};
    return list;
}

// These colours have no alpha byte, unlike those of colours(); read as ARGB, 0x041B2D would be
// fully transparent.
const QList<Scene>& scenes() {
    static const QList<Scene> list{{"aurora", "Aurora", {0x041B2D, 0x0E7C7B, 0x6B2FB3}},
                                   {"sunset", "Sunset", {0x2B1055, 0xD53369, 0xFFB347}},
                                   {"ocean", "Ocean", {0x021B3A, 0x0A4D8C, 0x38B6D8}},
                                   {"midnight", "Midnight", {0x02030A, 0x0B1033, 0x2A1B5C}},
                                   {"studio", "Studio", {0x1C1D21, 0x4A4C55, 0x8C8F99}},
                                   {"neon", "Neon", {0x0A0014, 0xFF2BD6, 0x00E5FF}},
                                   {"forest", "Forest", {0x071A12, 0x1F5135, 0x9BC53D}},
                                   {"peach", "Peach", {0xFFD1BA, 0xFF9A8B, 0xFF6A88}},
                                   {"mint", "Mint", {0xE0FFF4, 0x9BE7C4, 0x38B28A}}};
    return list;
}

// The top byte is the alpha, 0xFF for opaque.
const QList<Colour>& colours() {
    static const QList<Colour> list{{0xFF00B140, "Green screen"}, {0xFF0047BB, "Blue screen"}, {0xFFFFFFFF, ""},
                                    {0xFF0B0B0F, ""},             {0xFFF5E6D3, ""},            {0xFF6E5CFF, ""},
                                    {0xFFFF6A88, ""},             {0xFFFFB74D, ""}};
    return list;
}

// The comparison is exact and minds case: "vivid" is known among the filters, "Vivid" is not.
bool known(const QList<Choice>& list, const QString& name) {
    return std::any_of(list.begin(), list.end(), [&name](const Choice& c) { return name == QLatin1String(c.name); });
}

// The result points into the static list, so callers may keep it but must not delete it.
const Tune* tuneNamed(const QString& name) {
    for (const Tune& t : tunes())
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

// With -0.4, "sharpness" gives 0 and "warmth" stays -0.4; 3 gives 1 for either. The finite test
// has to come before the clamp, because NaN fails both comparisons and would pass through
// unchanged.
std::optional<double> tuneValue(const QString& name, double value) {
    const Tune* tune = tuneNamed(name);
    if (!tune || !std::isfinite(value))
        return std::nullopt;
    return std::clamp(value, tune->minimum, 1.0);
}

// 1.7 becomes 1, but infinity gives the fallback, not 1. The fallback is returned as it is,
// without clamping.
double unitOr(double value, double fallback) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : fallback; }

// The list must not be empty, since first() needs an element. An unknown filter name becomes
// "none".
QString nameIn(const QList<Choice>& list, const QString& value) {
    return known(list, value) ? value : QString::fromLatin1(list.first().name);
}

} // namespace parvolan::looks
