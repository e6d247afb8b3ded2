/*
 * Reads and writes the JSON form of camera settings, camera abilities and the shape of a device's
 * screen. Reading goes through small helpers that check a value's type, clamp it or pick a
 * fallback, so a bad field costs only itself; a device shape without a usable screen size is
 * absent as a whole. Writing leaves out some values that equal their default, and the readers put
 * those defaults back. Camera abilities and device shape share one flat object, so their keys must
 * stay distinct.
 */
#include "app/services/picture_sharing/camera_settings.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cmath>

namespace parvolan {

namespace {

// Names are found by enumerator value, so each table must keep the order of its enum. A new
// enumerator needs an entry at the same place, or nameOf reads past the end.
constexpr std::array kLensNames{"back", "front"};
constexpr std::array kQualityNames{"hd", "fullHd"};
constexpr std::array kWhiteNames{"auto", "daylight", "cloudy", "tungsten", "fluorescent"};
// Runs parallel to kWhiteNames: tungsten, at index 3, is written as "tungsten" but labelled
// "Indoor".
constexpr std::array kWhiteLabels{"Auto", "Daylight", "Cloudy", "Indoor", "Office"};
constexpr int kSmallestScreen = 100;
constexpr int kLargestScreen = 16'384;
constexpr int kMostCutouts = 4;
constexpr int kLongestName = 60;

// A member by its exact name; anything else is the first member.
template <typename Enum, std::size_t N> Enum byName(const QJsonValue& value, const std::array<const char*, N>& names) {
    // Without this check a number or null would be compared as an empty string; the result would
    // be the same first member, only later.
    if (value.isString())
        for (std::size_t i = 0; i < N; ++i)
            if (value.toString() == QLatin1String(names[i]))
                return Enum(i);
    return Enum(0);
}

// The reverse of byName. The member must be a declared enumerator, since its value is used as an
// index unchecked.
template <typename Enum, std::size_t N> QString nameOf(Enum member, const std::array<const char*, N>& names) {
    return QLatin1String(names[std::size_t(member)]);
}

// Keeps NaN and infinity out of the clamps below; std::clamp would hand a NaN straight through,
// because every comparison with it is false.
std::optional<double> finite(const QJsonValue& value) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// The fallback is returned as it is, so callers pass one inside the range, and low must not exceed
// high. For zoom (0.5 to 30, fallback 1), 45 gives 30 while the string "45" gives 1.
double clamped(const QJsonValue& value, double low, double high, double fallback) {
    const std::optional<double> number = finite(value);
    return number ? std::clamp(*number, low, high) : fallback;
}

bool isTrue(const QJsonValue& value) { return value.isBool() && value.toBool(); }

// A whole number. Qt's JSON reader keeps no difference between 1 and 1.0, so neither does this:
// only a fraction (1.5) is not a quarter turn.
std::optional<qint64> integer(const QJsonValue& value) {
    const std::optional<double> number = finite(value);
    // The bound lies just under 2^53, up to which a double holds each whole number exactly, and it
    // keeps the cast to qint64 in range.
    if (!number || std::floor(*number) != *number || std::abs(*number) > 9.0e15)
        return std::nullopt;
    return qint64(*number);
}

std::optional<QString> shortText(const QJsonValue& value) {
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    // Trimming after the cut also removes a blank that the cut leaves at the end.
    return value.toString().left(kLongestName).trimmed();
}

} // namespace

QString whiteLabel(CameraWhite white) { return QLatin1String(kWhiteLabels[std::size_t(white)]); }

QString whiteName(CameraWhite white) { return QLatin1String(kWhiteNames[std::size_t(white)]); }

CameraQualitySize qualitySize(CameraQuality quality) {
    // Any quality other than fullHd gets the smaller size, so a new enumerator would need its own
    // case here.
    return quality == CameraQuality::fullHd ? CameraQualitySize{1920, 1080, 10'000'000}
                                            : CameraQualitySize{1280, 720, 5'000'000};
}

// Only quality and frame rate differ from the defaults: 1920x1080 at 60 frames instead of 1280x720
// at 30.
CameraSettings CameraSettings::screen() {
    CameraSettings settings;
    settings.quality = CameraQuality::fullHd;
    settings.fps = 60;
    return settings;
}

CameraSettings CameraSettings::fromJson(const QJsonValue& value) {
    CameraSettings settings;
    if (!value.isObject())
        return settings;
    const QJsonObject json = value.toObject();
    settings.lens = byName<CameraLens>(json.value(QLatin1String("lens")), kLensNames);
    settings.quality = byName<CameraQuality>(json.value(QLatin1String("quality")), kQualityNames);
    const QJsonValue fps = json.value(QLatin1String("fps"));
    // Just two rates exist: exactly 60 is kept, and anything else, such as 59.94 or "60", becomes
    // 30.
    settings.fps = fps.isDouble() && fps.toDouble() == 60.0 ? 60 : 30;
    settings.zoom = clamped(json.value(QLatin1String("zoom")), 0.5, 30.0, 1.0);
    settings.torch = isTrue(json.value(QLatin1String("torch")));
    settings.exposure = clamped(json.value(QLatin1String("exposure")), -3.0, 3.0, 0.0);
    settings.white = byName<CameraWhite>(json.value(QLatin1String("white")), kWhiteNames);
    // Not read through clamped(), because a missing focus must stay absent, which means automatic;
    // a fallback number would fix the lens. A focus of 2.5 becomes 1.
    if (const std::optional<double> focus = finite(json.value(QLatin1String("focus"))))
        settings.focus = std::clamp(*focus, 0.0, 1.0);
    return settings;
}

QJsonObject CameraSettings::toJson() const {
    QJsonObject json{{QStringLiteral("lens"), nameOf(lens, kLensNames)},
                     {QStringLiteral("quality"), nameOf(quality, kQualityNames)},
                     {QStringLiteral("fps"), fps},
                     {QStringLiteral("zoom"), zoom},
                     {QStringLiteral("torch"), torch}};
    // Exposure, white balance and focus are written only when they differ from the default, which
    // fromJson restores for a missing key. Values are written as held; the clamping happens on
    // reading.
    if (exposure != 0.0)
        json.insert(QStringLiteral("exposure"), exposure);
    if (white != CameraWhite::automatic)
        json.insert(QStringLiteral("white"), nameOf(white, kWhiteNames));
    if (focus)
        json.insert(QStringLiteral("focus"), *focus);
    return json;
}

std::optional<DeviceLook> DeviceLook::fromJson(const QJsonObject& json) {
    const QJsonValue width = json.value(QLatin1String("screenW"));
    const QJsonValue height = json.value(QLatin1String("screenH"));
    if (!finite(width) || !finite(height))
        return std::nullopt;
    // Fractions go before the range check, so 100.9 passes as 100 and 99.9 fails as 99. The check
    // works on doubles because casting a huge number to int would be undefined.
    const double w = std::trunc(width.toDouble());
    const double h = std::trunc(height.toDouble());
    if (w < kSmallestScreen || w > kLargestScreen || h < kSmallestScreen || h > kLargestScreen)
        return std::nullopt;
    DeviceLook look;
    look.screenW = int(w);
    look.screenH = int(h);
    // The corner radius is at most half the screen width: 540 for a width of 1080.
    look.radius = clamped(json.value(QLatin1String("radius")), 0.0, look.screenW / 2.0, 0.0);
    const QJsonArray cutouts = json.value(QLatin1String("cutouts")).toArray();
    // Looks at the first four entries only, and a malformed one still uses up its place: of five
    // entries with a bad first, at most three are kept.
    for (qsizetype i = 0; i < std::min<qsizetype>(cutouts.size(), kMostCutouts); ++i) {
        const QJsonArray edges = cutouts.at(i).toArray();
        if (edges.size() != 4 || !std::all_of(edges.begin(), edges.end(), [](const QJsonValue& edge) { return finite(edge).has_value(); }))
            continue;
        // The edges come as left, top, right, bottom, and each is pulled onto the screen by
        // itself.
        const double left = std::clamp(edges.at(0).toDouble(), 0.0, double(look.screenW));
        const double top = std::clamp(edges.at(1).toDouble(), 0.0, double(look.screenH));
        const double right = std::clamp(edges.at(2).toDouble(), 0.0, double(look.screenW));
        const double bottom = std::clamp(edges.at(3).toDouble(), 0.0, double(look.screenH));
        // Drops reversed edges and cutouts wholly off the screen: on a width of 1080, edges 1100
        // and 1200 both clamp to 1080 and leave no width.
        if (right - left > 0 && bottom - top > 0)
            look.cutouts.append(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }
    // The mask keeps quarter turns in 0..3, also for negative numbers: 5 becomes 1 and -1 becomes
    // 3. Masking before the cast keeps large values from being cut wrongly.
    if (const std::optional<qint64> rotation = integer(json.value(QLatin1String("rotation"))))
        look.rotation = int(*rotation & 3);
    look.model = shortText(json.value(QLatin1String("model")));
    look.maker = shortText(json.value(QLatin1String("maker")));
    const QString kind = json.value(QLatin1String("kind")).toString();
    look.kind = kind == QLatin1String("tablet") || kind == QLatin1String("computer") ? kind : QStringLiteral("phone");
    return look;
}

QJsonObject DeviceLook::toJson() const {
    QJsonObject json{{QStringLiteral("screenW"), screenW}, {QStringLiteral("screenH"), screenH}};
    if (radius > 0)
        json.insert(QStringLiteral("radius"), radius);
    if (!cutouts.isEmpty()) {
        QJsonArray list;
        // The same edge order that fromJson reads.
        for (const QRectF& cutout : cutouts)
            list.append(QJsonArray{cutout.left(), cutout.top(), cutout.right(), cutout.bottom()});
        json.insert(QStringLiteral("cutouts"), list);
    }
    if (rotation != 0)
        json.insert(QStringLiteral("rotation"), rotation);
    if (model)
        json.insert(QStringLiteral("model"), *model);
    if (maker)
        json.insert(QStringLiteral("maker"), *maker);
    if (kind != QLatin1String("phone"))
        json.insert(QStringLiteral("kind"), kind);
    return json;
}

CameraInfo CameraInfo::fromJson(const QJsonValue& value) {
    CameraInfo info;
    if (!value.isObject())
        return info;
    const QJsonObject json = value.toObject();
    // The default list holds the back lens, so it is emptied first. An object that names no known
    // lens then ends with an empty list, unlike a value that is not an object, and
    // NativeCameraIO::info relies on this to refuse it.
    info.lenses.clear();
    // Does not use byName, which would turn an unknown name into the back lens. Order is kept and
    // repeats are dropped: "front", "ultra", "front" gives just the front lens.
    for (const QJsonValue& name : json.value(QLatin1String("lenses")).toArray())
        for (std::size_t i = 0; i < kLensNames.size(); ++i)
            if (name.isString() && name.toString() == QLatin1String(kLensNames[i]) && !info.lenses.contains(CameraLens(i)))
                info.lenses.append(CameraLens(i));
    // The two zoom ranges meet at 1 and the two exposure ranges at 0, so the default zoom and
    // exposure always lie within what is read here.
    info.maxZoom = clamped(json.value(QLatin1String("maxZoom")), 1.0, 30.0, 1.0);
    info.minZoom = clamped(json.value(QLatin1String("minZoom")), 0.5, 1.0, 1.0);
    info.torch = isTrue(json.value(QLatin1String("torch")));
    info.fps60 = isTrue(json.value(QLatin1String("fps60")));
    info.minExposure = clamped(json.value(QLatin1String("minExposure")), -3.0, 0.0, 0.0);
    info.maxExposure = clamped(json.value(QLatin1String("maxExposure")), 0.0, 3.0, 0.0);
    info.manualFocus = isTrue(json.value(QLatin1String("manualFocus")));
    info.tapFocus = isTrue(json.value(QLatin1String("tapFocus")));
    info.controls = isTrue(json.value(QLatin1String("controls")));
    // The screen's keys sit beside the camera's in the same object, so the whole object is handed
    // on.
    info.device = DeviceLook::fromJson(json);
    return info;
}

QJsonObject CameraInfo::toJson() const {
    QJsonArray names;
    for (CameraLens lens : lenses)
        names.append(nameOf(lens, kLensNames));
    QJsonObject json{{QStringLiteral("lenses"), names},           {QStringLiteral("maxZoom"), maxZoom},
                     {QStringLiteral("minZoom"), minZoom},        {QStringLiteral("torch"), torch},
                     {QStringLiteral("fps60"), fps60},            {QStringLiteral("minExposure"), minExposure},
                     {QStringLiteral("maxExposure"), maxExposure}, {QStringLiteral("manualFocus"), manualFocus},
                     {QStringLiteral("tapFocus"), tapFocus}};
    if (controls)
        json.insert(QStringLiteral("controls"), true);
    if (device) {
        // Merged into the top level rather than nested, to match fromJson. insert replaces an
        // existing key, so a device key must never repeat a camera key.
        const QJsonObject look = device->toJson();
        for (auto it = look.begin(); it != look.end(); ++it)
            json.insert(it.key(), it.value());
    }
    return json;
}

} // namespace parvolan
