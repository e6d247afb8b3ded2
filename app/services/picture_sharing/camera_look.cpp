#include "app/services/picture_sharing/camera_look.h"

#include <QJsonValue>

namespace parvolan {

namespace {

QString textOr(const QJsonValue& value, const QString& fallback) { return value.isString() ? value.toString() : fallback; }

} // namespace

QString CameraLook::filter() const { return textOr(m_json.value(QLatin1String("filter")), QStringLiteral("none")); }

QString CameraLook::background() const {
    return textOr(m_json.value(QLatin1String("background")).toObject().value(QLatin1String("kind")), QStringLiteral("off"));
}

QString CameraLook::border() const { return textOr(m_json.value(QLatin1String("border")), QStringLiteral("none")); }

CameraLook CameraLook::withFilter(const QString& filter) const {
    QJsonObject json = m_json;
    json.insert(QStringLiteral("filter"), filter);
    return CameraLook(json);
}

CameraLook CameraLook::withBackground(const QString& kind) const {
    QJsonObject json = m_json;
    QJsonObject background = json.value(QLatin1String("background")).toObject();
    background.insert(QStringLiteral("kind"), kind);
    json.insert(QStringLiteral("background"), background);
    return CameraLook(json);
}

QString CameraLook::photo() const {
    return textOr(m_json.value(QLatin1String("background")).toObject().value(QLatin1String("photo")), QString());
}

CameraLook CameraLook::withPhoto(const QString& reference) const {
    QJsonObject json = withBackground(QStringLiteral("photo")).m_json;
    QJsonObject background = json.value(QLatin1String("background")).toObject();
    background.insert(QStringLiteral("photo"), reference);
    json.insert(QStringLiteral("background"), background);
    return CameraLook(json);
}

CameraLook CameraLook::withBorder(const QString& border) const {
    QJsonObject json = m_json;
    json.insert(QStringLiteral("border"), border);
    return CameraLook(json);
}

bool CameraLook::hasEffects() const {
    if (filter() != QLatin1String("none") || background() != QLatin1String("off") || border() != QLatin1String("none"))
        return true;
    const QJsonObject adjust = m_json.value(QLatin1String("adjust")).toObject();
    for (auto it = adjust.constBegin(); it != adjust.constEnd(); ++it)
        if (it.value().toDouble() != 0)
            return true;
    return m_json.value(QLatin1String("touchUp")).toDouble() > 0 ||
           textOr(m_json.value(QLatin1String("sticker")), QStringLiteral("none")) != QLatin1String("none") ||
           !m_json.value(QLatin1String("name")).toString().isEmpty() || m_json.value(QLatin1String("clock")).toBool() ||
           m_json.value(QLatin1String("autoFrame")).toBool();
}

CameraLook CameraLook::plain() const {
    QJsonObject json;
    for (const char* kept : {"mirror", "flip", "turns"})
        if (m_json.contains(QLatin1String(kept)))
            json.insert(QLatin1String(kept), m_json.value(QLatin1String(kept)));
    return CameraLook(json);
}

} // namespace parvolan
