#include "app/services/picture_sharing/camera_look.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

QString textOr(const QJsonValue& value, const QString& fallback) { return value.isString() ? value.toString() : fallback; }

double unitOr(const QJsonValue& value, double fallback) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return fallback;
    return std::clamp(value.toDouble(), 0.0, 1.0);
}

double unit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

// A line of the name tag as every reader takes it: control characters as blanks, trimmed, at
// most 40 characters.
QString tagLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return text.trimmed().left(CameraLook::kLongestTagLine);
}

} // namespace

std::optional<bool> CameraLook::mirror() const {
    const QJsonValue value = m_json.value(QLatin1String("mirror"));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

bool CameraLook::flip() const { return m_json.value(QLatin1String("flip")).toBool(false); }

int CameraLook::turns() const {
    const QJsonValue value = m_json.value(QLatin1String("turns"));
    const double number = value.toDouble(0);
    return value.isDouble() && number == std::floor(number) ? int(qint64(number) & 3) : 0;
}

QString CameraLook::filter() const { return textOr(m_json.value(QLatin1String("filter")), QStringLiteral("none")); }

double CameraLook::amount() const { return unitOr(m_json.value(QLatin1String("amount")), 1.0); }

double CameraLook::tune(const QString& tune) const {
    const QJsonValue value = m_json.value(QLatin1String("adjust")).toObject().value(tune);
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : 0.0;
}

bool CameraLook::hasAdjustments() const {
    const QJsonObject adjust = m_json.value(QLatin1String("adjust")).toObject();
    return std::any_of(adjust.constBegin(), adjust.constEnd(), [](const QJsonValue& v) { return v.toDouble() != 0; });
}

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

CameraLook CameraLook::withKey(const char* key, const QJsonValue& value, bool isDefault) const {
    QJsonObject json = m_json;
    if (isDefault)
        json.remove(QLatin1String(key));
    else
        json.insert(QLatin1String(key), value);
    return CameraLook(json);
}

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
CameraLook CameraLook::withTurn() const { return withKey("turns", (turns() + 1) & 3, false); }

CameraLook CameraLook::withFilter(const QString& filter) const {
    return withKey("filter", filter, false).withKey("amount", 1.0, true);
}

CameraLook CameraLook::withAmount(double amount) const {
    const double a = std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 1.0;
    return withKey("amount", a, a == 1.0);
}

CameraLook CameraLook::withTune(const QString& tune, double value, double minimum) const {
    QJsonObject adjust = m_json.value(QLatin1String("adjust")).toObject();
    const double clamped = std::isfinite(value) ? std::clamp(value, minimum, 1.0) : 0.0;
    if (std::abs(clamped) < 0.005)
        adjust.remove(tune);
    else
        adjust.insert(tune, clamped);
    return withKey("adjust", adjust, adjust.isEmpty());
}

CameraLook CameraLook::withoutAdjustments() const { return withKey("adjust", QJsonObject(), true).withTouchUp(0); }

CameraLook CameraLook::withTouchUp(double touchUp) const {
    const double t = unit(touchUp);
    return withKey("touchUp", t, t <= 0);
}

CameraLook CameraLook::withBackground(const QString& kind) const { return withBackgroundKey("kind", kind); }

CameraLook CameraLook::withBackgroundAmount(double amount) const {
    const double a = std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : kDefaultBackgroundAmount;
    return withBackgroundKey("amount", a);
}

CameraLook CameraLook::withScene(const QString& scene) const { return withBackgroundKey("scene", scene); }

CameraLook CameraLook::withColor(std::uint32_t argb) const { return withBackgroundKey("color", qint64(argb | 0xFF000000u)); }

CameraLook CameraLook::withPhoto(const QString& reference) const {
    return withBackgroundKey("photo", reference).withBackground(QStringLiteral("photo"));
}

CameraLook CameraLook::withSticker(const QString& sticker) const {
    return withKey("sticker", sticker, sticker == QLatin1String("none"));
}

CameraLook CameraLook::withNames(const QString& name, const QString& title) const {
    const QString n = tagLine(name);
    const QString t = tagLine(title);
    return withKey("name", n, n.isEmpty()).withKey("title", t, t.isEmpty());
}

CameraLook CameraLook::withTag(const QString& tag) const { return withKey("tag", tag, tag == QLatin1String("glass")); }
CameraLook CameraLook::withClock(bool on) const { return withKey("clock", true, !on); }
CameraLook CameraLook::withBorder(const QString& border) const { return withKey("border", border, border == QLatin1String("none")); }
CameraLook CameraLook::withAutoFrame(bool on) const { return withKey("autoFrame", true, !on); }

bool CameraLook::hasEffects() const {
    if (filter() != QLatin1String("none") || background() != QLatin1String("off") || border() != QLatin1String("none"))
        return true;
    return hasAdjustments() || touchUp() > 0 || sticker() != QLatin1String("none") || !name().isEmpty() || clock() ||
           autoFrame();
}

CameraLook CameraLook::plain() const {
    QJsonObject json;
    for (const char* kept : {"mirror", "flip", "turns"})
        if (m_json.contains(QLatin1String(kept)))
            json.insert(QLatin1String(kept), m_json.value(QLatin1String(kept)));
    return CameraLook(json);
}

} // namespace parvolan
