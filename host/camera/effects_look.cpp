/*
 * Turns the map a sender gives for a camera's look into an EffectsLook, and answers from it how
 * much work the picture needs. fromMap() starts from the defaults and lets a key overwrite its
 * field only when the value has the expected type, so one bad entry leaves the other fields as
 * they were.
 */
#include "host/camera/effects_look.h"

#include "app/services/look_words/camera_look_words.h"
#include "host/camera/channel_values.h"

#include <QVariantMap>

namespace parvolan::camera {

namespace {

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

// A missing key yields an invalid QVariant, whose type is not QString, so it takes the same path
// as a wrong type and `into` keeps its value. An empty string is a string and does overwrite.
void readString(const QVariantMap& map, const char* key, QString& into) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QString)
        into = value.toString();
}

void readBool(const QVariantMap& map, const char* key, bool& into) {
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() == QMetaType::Bool)
        into = value.toBool();
}

// A strength, held in 0 to 1 as the library writes it: the stages scale blurs and mixes by it.
void readStrength(const QVariantMap& map, const char* key, double& into) {
    const QVariant value = map.value(QLatin1String(key));
    if (isChannelNumber(value))
        into = looks::unitOr(value.toDouble(), into);
}

} // namespace

EffectsLook EffectsLook::fromMap(const QVariant& json) {
    EffectsLook look;
    if (!isMap(json))
        return look;
    const QVariantMap map = json.toMap();
    // Kept optional, so a look that says nothing about mirroring stays distinct from one that says
    // false.
    if (const QVariant mirror = map.value(QStringLiteral("mirror")); mirror.typeId() == QMetaType::Bool)
        look.mirror = mirror.toBool();
    readBool(map, "flip", look.flip);
    // The low two bits wrap quarter turns into 0 to 3, negative ones too: 5 becomes 1 and -1
    // becomes 3.
    if (const QVariant turns = map.value(QStringLiteral("turns")); isChannelInteger(turns))
        look.turns = int(turns.toLongLong() & 3);
    readString(map, "filter", look.filter);
    readStrength(map, "amount", look.amount);
    if (const QVariant adjust = map.value(QStringLiteral("adjust")); isMap(adjust)) {
        const QVariantMap entries = adjust.toMap();
        // Only the tunes the stages know, each within its range, by the library's own rule.
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            if (isChannelNumber(it.value()))
                if (const std::optional<double> held = looks::tuneValue(it.key(), it.value().toDouble()))
                    look.adjust.insert(it.key(), *held);
    }
    readStrength(map, "touchUp", look.touchUp);
    if (const QVariant background = map.value(QStringLiteral("background")); isMap(background)) {
        const QVariantMap inner = background.toMap();
        readString(inner, "kind", look.background);
        readStrength(inner, "amount", look.backgroundAmount);
        readString(inner, "scene", look.scene);
        // The value may arrive as a negative 32-bit integer; the mask drops the sign extension, so
        // -16731840 gives 0xFF00B140.
        if (const QVariant color = inner.value(QStringLiteral("color")); isChannelNumber(color))
            look.color = std::uint32_t(std::uint64_t(color.toLongLong()) & 0xFFFFFFFFu);
        if (const QVariant photo = inner.value(QStringLiteral("photo")); photo.typeId() == QMetaType::QString)
            look.photo = photo.toString();
    }
    readString(map, "sticker", look.sticker);
    readString(map, "name", look.name);
    readString(map, "title", look.title);
    readString(map, "tag", look.tag);
    readBool(map, "clock", look.clock);
    readString(map, "border", look.border);
    readBool(map, "autoFrame", look.autoFrame);
    return look;
}

// Turns, flip and mirror are left out on purpose, and so are settings that only refine another
// choice: a title without a name, or an amount without a filter, gives false.
bool EffectsLook::hasEffects() const {
    if (filter != QLatin1String("none"))
        return true;
    // An adjustment of 0 counts as none, so a map full of zeros does not make a look with effects.
    for (const double value : adjust)
        if (value != 0)
            return true;
    return touchUp > 0 || background != QLatin1String("off") || sticker != QLatin1String("none") || !name.isEmpty() ||
           clock || border != QLatin1String("none") || autoFrame;
}

// A look with only a filter or a clock gives false; a background, sticker, touch-up or
// auto-framing gives true.
bool EffectsLook::wantsAnalysis() const { return wantsMask() || wantsFaces(); }

} // namespace parvolan::camera
