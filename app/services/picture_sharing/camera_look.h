#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace parvolan {

// How a watched camera's picture is to look on this computer, as the studio edits it and the
// engine keeps it per device (the map the host's pipeline reads). Every choice is kept; a key
// this build does not edit passes through untouched.
class CameraLook {
public:
    CameraLook() = default;
    explicit CameraLook(QJsonObject json) : m_json(std::move(json)) {}

    const QJsonObject& toJson() const { return m_json; }

    QString filter() const;
    QString background() const;
    QString border() const;
    CameraLook withFilter(const QString& filter) const;
    CameraLook withBackground(const QString& kind) const;
    CameraLook withBorder(const QString& border) const;
    // The background photo the host kept for this look (its reference), if any.
    QString photo() const;
    // The background becomes the photo the host kept under `reference`.
    CameraLook withPhoto(const QString& reference) const;

    // Whether anything beyond turning and mirroring is drawn.
    bool hasEffects() const;
    // The look with every effect taken off; mirroring, flipping and turns stay.
    CameraLook plain() const;

    bool operator==(const CameraLook& other) const = default;

private:
    QJsonObject m_json;
};

} // namespace parvolan
