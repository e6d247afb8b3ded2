/*
 * Holds how a camera picture is to look as a JSON record that is put in order whenever a look is
 * built. The constructor runs its input through `recordOf`; the `with` methods copy the record,
 * change a key and build a new look from it, so each change passes the same checks and the look it
 * was called on stays as it was. Getters supply a default for what the record leaves out. The
 * record keeps background details that the current kind does not use, while `toJson` writes only
 * the ones in use, and equality compares that written form.
 */
#include "app/services/picture_sharing/camera_look.h"

#include "app/services/look_words/camera_look_words.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

QString textOr(const QJsonValue& value, const QString& fallback) { return value.isString() ? value.toString() : fallback; }

// Anything but a JSON number takes the fallback, the text "0.5" included.
double unitOr(const QJsonValue& value, double fallback) {
    return value.isDouble() ? looks::unitOr(value.toDouble(), fallback) : fallback;
}

double unit(double value) { return looks::unitOr(value, 0.0); }

// A whole number within 64 bits, else none: "turns": 1.5 or "1" is no number of turns.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^63 (about 9.223e18), so the conversion to qint64 below cannot
    // overflow. Numbers that are not finite are turned away before `floor` is compared.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) >= 9.2e18)
        return std::nullopt;
    return qint64(number);
}

// A line of the name tag as every reader takes it: control characters as blanks, trimmed, at
// most 40 characters.
QString tagLine(QString text) {
    // Control characters become blanks and are not removed, so a tab between two words stays as a
    // gap.
    for (QChar& c : text)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return text.trimmed().left(CameraLook::kLongestTagLine);
}

// A missing value or one that is no text takes the first entry, so the order of the lists in
// `looks` matters: the entry at the front acts as the default.
QString nameOf(const QList<looks::Choice>& list, const QJsonValue& value) {
    return value.isString() ? looks::nameIn(list, value.toString()) : QString::fromLatin1(list.first().name);
}

// The name must match exactly; everything else falls back to the first scene of the list.
QString sceneOf(const QJsonValue& value) {
    const QList<looks::Scene>& scenes = looks::scenes();
    for (const looks::Scene& scene : scenes)
        if (value.isString() && value.toString() == QLatin1String(scene.name))
            return value.toString();
    return QString::fromLatin1(scenes.first().name);
}

// Adjustments of known tunes only, each a finite number other than 0, held in the tune's range.
// The zero test comes before the clamp, so a grain of -0.5 stays as 0.
QJsonObject adjustOf(const QJsonValue& value) {
    QJsonObject kept;
    const QJsonObject adjust = value.toObject();
    for (auto it = adjust.begin(); it != adjust.end(); ++it) {
        if (!it.value().isDouble() || it.value().toDouble() == 0)
            continue;
        if (const std::optional<double> held = looks::tuneValue(it.key(), it.value().toDouble()))
            kept.insert(it.key(), *held);
    }
    return kept;
}

// Everything of the background, also what its kind does not use; values at their default are
// left out, and nothing at all when every value is.
QJsonObject backgroundOf(const QJsonValue& value) {
    // A value that is no object reads as an empty one, so every field below takes its default and
    // the result is empty.
    const QJsonObject in = value.toObject();
    QString kind = nameOf(looks::backgroundKinds(), in.value(QLatin1String("kind")));
    const QJsonValue photo = in.value(QLatin1String("photo"));
    // A path at or over the limit is dropped whole, since a shortened one would name something
    // else.
    const bool hasPhoto = photo.isString() && photo.toString().size() < CameraLook::kLongestPhotoPath;
    // The kind "photo" is not kept without a usable photo. Code that sets both must therefore
    // store the photo first, as `withPhoto` does.
    if (kind == QLatin1String("photo") && !hasPhoto)
        kind = QStringLiteral("off");
    const double amount = unitOr(in.value(QLatin1String("amount")), CameraLook::kDefaultBackgroundAmount);
    const QString scene = sceneOf(in.value(QLatin1String("scene")));
    const std::optional<qint64> color = wholeNumber(in.value(QLatin1String("color")));
    // Keeps the low 32 bits and forces full opacity: 0x00336699 becomes 0xFF336699, and -1 becomes
    // 0xFFFFFFFF.
    const qint64 argb = color ? qint64((std::uint64_t(*color) & 0xFFFFFFFFu) | 0xFF000000u) : CameraLook::kDefaultColor;
    QJsonObject out;
    if (scene != QLatin1String(looks::scenes().first().name))
        out.insert(QStringLiteral("scene"), scene);
    if (argb != CameraLook::kDefaultColor)
        out.insert(QStringLiteral("color"), argb);
    if (hasPhoto)
        out.insert(QStringLiteral("photo"), photo.toString());
    if (out.isEmpty() && kind == QLatin1String("off") && amount == CameraLook::kDefaultBackgroundAmount)
        return out;
    // Once anything differs, kind and amount are written even at their defaults. A colour chosen
    // earlier under the kind "off" is kept as color, kind and amount, and is there again when the
    // kind becomes "color".
    out.insert(QStringLiteral("kind"), kind);
    out.insert(QStringLiteral("amount"), amount);
    return out;
}

void putUnlessDefault(QJsonObject& json, const char* key, const QString& value, const QString& fallback) {
    if (value != fallback)
        json.insert(QLatin1String(key), value);
}

// Copies the known keys one by one, so an unknown key is dropped. It also runs on records it made
// itself, because every change goes through the constructor, so whatever it writes it must be able
// to read back.
QJsonObject recordOf(const QJsonValue& value) {
    const QJsonObject in = value.toObject();
    QJsonObject out;
    // Left out unless it is a real true or false: a missing mirror is a third state, which
    // `mirror` reports as none.
    if (const QJsonValue mirror = in.value(QLatin1String("mirror")); mirror.isBool())
        out.insert(QStringLiteral("mirror"), mirror);
    // Only a JSON true counts; the number 1 or the text "true" gives false.
    out.insert(QStringLiteral("flip"), in.value(QLatin1String("flip")) == QJsonValue(true));
    // The mask wraps into 0 to 3, for negative numbers too: 5 becomes 1 and -1 becomes 3. A
    // fraction or a text becomes 0.
    out.insert(QStringLiteral("turns"), int(wholeNumber(in.value(QLatin1String("turns"))).value_or(0) & 3));
    out.insert(QStringLiteral("filter"), nameOf(looks::filters(), in.value(QLatin1String("filter"))));
    if (const double amount = unitOr(in.value(QLatin1String("amount")), 1.0); amount != 1.0)
        out.insert(QStringLiteral("amount"), amount);
    if (const QJsonObject adjust = adjustOf(in.value(QLatin1String("adjust"))); !adjust.isEmpty())
        out.insert(QStringLiteral("adjust"), adjust);
    if (const double touchUp = unitOr(in.value(QLatin1String("touchUp")), 0.0); touchUp > 0)
        out.insert(QStringLiteral("touchUp"), touchUp);
    if (const QJsonObject background = backgroundOf(in.value(QLatin1String("background"))); !background.isEmpty())
        out.insert(QStringLiteral("background"), background);
    putUnlessDefault(out, "sticker", nameOf(looks::stickers(), in.value(QLatin1String("sticker"))), QStringLiteral("none"));
    putUnlessDefault(out, "name", tagLine(textOr(in.value(QLatin1String("name")), QString())), QString());
    putUnlessDefault(out, "title", tagLine(textOr(in.value(QLatin1String("title")), QString())), QString());
    putUnlessDefault(out, "tag", nameOf(looks::tags(), in.value(QLatin1String("tag"))), QStringLiteral("glass"));
    if (in.value(QLatin1String("clock")) == QJsonValue(true))
        out.insert(QStringLiteral("clock"), true);
    putUnlessDefault(out, "border", nameOf(looks::borders(), in.value(QLatin1String("border"))), QStringLiteral("none"));
    if (in.value(QLatin1String("autoFrame")) == QJsonValue(true))
        out.insert(QStringLiteral("autoFrame"), true);
    return out;
}

} // namespace

CameraLook::CameraLook(const QJsonValue& json) : m_json(recordOf(json)) {}

// Starts from the whole record and replaces just the background. With the kind "off" the stored
// scene, colour and photo are left out, so they last as long as looks are derived from this one
// but do not come back from the written form.
QJsonObject CameraLook::toJson() const {
    QJsonObject json = m_json;
    const QString kind = background();
    if (kind == QLatin1String("off")) {
        json.remove(QLatin1String("background"));
        return json;
    }
    // The record omits a default scene or colour, but the getters used here fill it in, so a
    // written background of those kinds names its scene or colour.
    QJsonObject written{{QStringLiteral("kind"), kind}, {QStringLiteral("amount"), backgroundAmount()}};
    if (kind == QLatin1String("scene"))
        written.insert(QStringLiteral("scene"), scene());
    else if (kind == QLatin1String("color"))
        written.insert(QStringLiteral("color"), qint64(color()));
    else if (kind == QLatin1String("photo"))
        written.insert(QStringLiteral("photo"), m_json.value(QLatin1String("background")).toObject().value(QLatin1String("photo")));
    json.insert(QStringLiteral("background"), written);
    return json;
}

// Looks that differ only in unused background details are equal: two with the kind "off" match
// even if one still remembers a colour. QJsonObject keeps its keys sorted, so the order of the
// changes does not affect the text.
bool CameraLook::operator==(const CameraLook& other) const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact) == QJsonDocument(other.toJson()).toJson(QJsonDocument::Compact);
}

std::optional<bool> CameraLook::mirror() const {
    const QJsonValue value = m_json.value(QLatin1String("mirror"));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

bool CameraLook::flip() const { return m_json.value(QLatin1String("flip")).toBool(false); }

// Checks and masks once more what `recordOf` already brought into 0 to 3, so the result is in that
// range whatever the record holds.
int CameraLook::turns() const {
    const QJsonValue value = m_json.value(QLatin1String("turns"));
    const double number = value.toDouble(0);
    return value.isDouble() && number == std::floor(number) ? int(qint64(number) & 3) : 0;
}

QString CameraLook::filter() const { return textOr(m_json.value(QLatin1String("filter")), QStringLiteral("none")); }

double CameraLook::amount() const { return unitOr(m_json.value(QLatin1String("amount")), 1.0); }

// A tune that is not in the record reads as 0, the same value that makes `recordOf` drop it.
double CameraLook::tune(const QString& tune) const {
    const QJsonValue value = m_json.value(QLatin1String("adjust")).toObject().value(tune);
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : 0.0;
}

bool CameraLook::hasAdjustments() const { return !m_json.value(QLatin1String("adjust")).toObject().isEmpty(); }

double CameraLook::touchUp() const { return unitOr(m_json.value(QLatin1String("touchUp")), 0.0); }

QString CameraLook::background() const {
    return textOr(m_json.value(QLatin1String("background")).toObject().value(QLatin1String("kind")), QStringLiteral("off"));
}

double CameraLook::backgroundAmount() const {
    return unitOr(m_json.value(QLatin1String("background")).toObject().value(QLatin1String("amount")), kDefaultBackgroundAmount);
}

QString CameraLook::scene() const {
    return textOr(m_json.value(QLatin1String("background")).toObject().value(QLatin1String("scene")), QStringLiteral("aurora"));
}

std::uint32_t CameraLook::color() const {
    const QJsonValue value = m_json.value(QLatin1String("background")).toObject().value(QLatin1String("color"));
    if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
        return kDefaultColor;
    return std::uint32_t(std::uint64_t(qint64(value.toDouble())) & 0xFFFFFFFFu) | 0xFF000000u;
}

// Tells whether a photo is remembered, whatever the kind is; it can be true while the background
// is off.
bool CameraLook::hasPhoto() const {
    return m_json.value(QLatin1String("background")).toObject().value(QLatin1String("photo")).isString();
}

QString CameraLook::sticker() const { return textOr(m_json.value(QLatin1String("sticker")), QStringLiteral("none")); }
QString CameraLook::name() const { return textOr(m_json.value(QLatin1String("name")), QString()); }
QString CameraLook::title() const { return textOr(m_json.value(QLatin1String("title")), QString()); }
QString CameraLook::tag() const { return textOr(m_json.value(QLatin1String("tag")), QStringLiteral("glass")); }
bool CameraLook::clock() const { return m_json.value(QLatin1String("clock")).toBool(false); }
QString CameraLook::border() const { return textOr(m_json.value(QLatin1String("border")), QStringLiteral("none")); }
bool CameraLook::autoFrame() const { return m_json.value(QLatin1String("autoFrame")).toBool(false); }

// The caller decides what counts as the default; `value` is then ignored and the key removed. The
// rebuilt record may still contain the key, since `recordOf` writes flip, turns and filter every
// time.
CameraLook CameraLook::withKey(const char* key, const QJsonValue& value, bool isDefault) const {
    QJsonObject json = m_json;
    if (isDefault)
        json.remove(QLatin1String(key));
    else
        json.insert(QLatin1String(key), value);
    return CameraLook(json);
}

// Adds to the stored background and does not replace it, so going from a scene to a colour and
// back finds the same scene.
CameraLook CameraLook::withBackgroundKey(const char* key, const QJsonValue& value) const {
    QJsonObject json = m_json;
    QJsonObject background = json.value(QLatin1String("background")).toObject();
    background.insert(QLatin1String(key), value);
    json.insert(QStringLiteral("background"), background);
    return CameraLook(json);
}

CameraLook CameraLook::withMirror(bool mirror) const { return withKey("mirror", mirror, false); }

// Flip and turns are always written, so the host never guesses them.
CameraLook CameraLook::withFlip(bool flip) const { return withKey("flip", flip, false); }
// After 3 comes 0 again: (3 + 1) & 3.
CameraLook CameraLook::withTurn() const { return withKey("turns", (turns() + 1) & 3, false); }

// A newly chosen filter starts at an amount of 1.0 and does not inherit that of the former one.
CameraLook CameraLook::withFilter(const QString& filter) const {
    return withKey("filter", filter, false).withKey("amount", 1.0, true);
}

CameraLook CameraLook::withAmount(double amount) const {
    const double a = looks::unitOr(amount, 1.0);
    return withKey("amount", a, a == 1.0);
}

// `minimum` must not exceed 1.0, as `std::clamp` needs its bounds in order. Values closer to zero
// than 0.005 remove the tune, so a slider let go near the middle resets it: 0.004 removes, 0.01 is
// stored. A value that is not finite counts as 0. The rebuilt record then holds the number in the
// tune's own range as well.
CameraLook CameraLook::withTune(const QString& tune, double value, double minimum) const {
    QJsonObject adjust = m_json.value(QLatin1String("adjust")).toObject();
    const double clamped = std::isfinite(value) ? std::clamp(value, minimum, 1.0) : 0.0;
    if (std::abs(clamped) < 0.005)
        adjust.remove(tune);
    else
        adjust.insert(tune, clamped);
    return withKey("adjust", adjust, adjust.isEmpty());
}

// The touch-up goes too, though it is a key of its own outside "adjust".
CameraLook CameraLook::withoutAdjustments() const { return withKey("adjust", QJsonObject(), true).withTouchUp(0); }

CameraLook CameraLook::withTouchUp(double touchUp) const {
    const double t = unit(touchUp);
    return withKey("touchUp", t, t <= 0);
}

// Switches the kind and leaves the remembered details alone. Asking for "photo" while none is
// stored ends as "off", because the rebuilt record is checked.
CameraLook CameraLook::withBackground(const QString& kind) const { return withBackgroundKey("kind", kind); }

CameraLook CameraLook::withBackgroundAmount(double amount) const {
    const double a = looks::unitOr(amount, kDefaultBackgroundAmount);
    return withBackgroundKey("amount", a);
}

// Remembers the scene without switching to it; the kind changes only through `withBackground`. The
// same holds for `withColor`.
CameraLook CameraLook::withScene(const QString& scene) const { return withBackgroundKey("scene", scene); }

CameraLook CameraLook::withColor(std::uint32_t argb) const { return withBackgroundKey("color", qint64(argb | 0xFF000000u)); }

CameraLook CameraLook::withPhoto(const QString& reference) const {
    // The order matters: each step builds a checked look, so setting the kind first would turn it
    // into "off" when no photo is stored yet.
    return withBackgroundKey("photo", reference).withBackground(QStringLiteral("photo"));
}

CameraLook CameraLook::withSticker(const QString& sticker) const {
    return withKey("sticker", sticker, sticker == QLatin1String("none"));
}

CameraLook CameraLook::withNames(const QString& name, const QString& title) const {
    // Tidied before the test for empty, so a name made only of blanks removes the key.
    const QString n = tagLine(name);
    const QString t = tagLine(title);
    return withKey("name", n, n.isEmpty()).withKey("title", t, t.isEmpty());
}

CameraLook CameraLook::withTag(const QString& tag) const { return withKey("tag", tag, tag == QLatin1String("glass")); }
// Off is stored as a missing key, never as false, because `recordOf` keeps this key only when it
// is true. `withAutoFrame` works the same way.
CameraLook CameraLook::withClock(bool on) const { return withKey("clock", true, !on); }
CameraLook CameraLook::withBorder(const QString& border) const { return withKey("border", border, border == QLatin1String("none")); }
CameraLook CameraLook::withAutoFrame(bool on) const { return withKey("autoFrame", true, !on); }

// Mirror, flip and turns do not count, and they are what `plain` keeps. A title or a tag style
// without a name does not count either.
bool CameraLook::hasEffects() const {
    if (filter() != QLatin1String("none") || background() != QLatin1String("off") || border() != QLatin1String("none"))
        return true;
    return hasAdjustments() || touchUp() > 0 || sticker() != QLatin1String("none") || !name().isEmpty() || clock() ||
           autoFrame();
}

CameraLook CameraLook::plain() const {
    QJsonObject json;
    // Flip and turns are in every record, so the test for presence matters for mirror, whose
    // absence has to survive. The constructor adds the default filter again.
    for (const char* kept : {"mirror", "flip", "turns"})
        if (m_json.contains(QLatin1String(kept)))
            json.insert(QLatin1String(kept), m_json.value(QLatin1String(kept)));
    return CameraLook(json);
}

} // namespace parvolan
