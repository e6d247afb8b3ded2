#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace parvolan {

// How a watched camera's picture is to look on this computer, as the studio edits it and the
// engine keeps it per device. A look comes from other devices and from saved preferences, so it
// is always made through the lenient reader: anything missing, ill-typed, unknown or out of range
// falls back to its default, and keys no reader knows are dropped. `toJson` is the one written
// form (what the host's pipeline and the other device read); two looks are equal when it is.
class CameraLook {
public:
    static constexpr std::uint32_t kDefaultColor = 0xFF00B140u;
    static constexpr double kDefaultBackgroundAmount = 0.6;
    static constexpr int kLongestTagLine = 40;
    // A background photo's path must be shorter than this.
    static constexpr int kLongestPhotoPath = 1024;

    CameraLook() : CameraLook(QJsonObject()) {}
    // Reads any JSON value; one that is not an object is the default look.
    explicit CameraLook(const QJsonValue& json);
    explicit CameraLook(const QJsonObject& json) : CameraLook(QJsonValue(json)) {}

    // The written form: "flip", "turns" and "filter" always, every other value only when it is
    // not its default, the background only when it is on, and of the background only what its
    // kind uses.
    QJsonObject toJson() const;
    // Everything chosen, also what the background's present kind does not use (a kept photo, a
    // scene), so that going back to it finds it again. Read back by the constructor.
    const QJsonObject& record() const { return m_json; }

    // Orientation: none when the capturing side decides the mirror.
    std::optional<bool> mirror() const;
    bool flip() const;
    int turns() const;
    QString filter() const;
    double amount() const;
    // A tune's adjustment, 0 when absent.
    double tune(const QString& tune) const;
    bool hasAdjustments() const;
    double touchUp() const;
    QString background() const;
    double backgroundAmount() const;
    QString scene() const;
    std::uint32_t color() const;
    bool hasPhoto() const;
    QString sticker() const;
    QString name() const;
    QString title() const;
    QString tag() const;
    bool clock() const;
    QString border() const;
    bool autoFrame() const;

    CameraLook withMirror(bool mirror) const;
    CameraLook withFlip(bool flip) const;
    // One more quarter turn, kept in 0..3.
    CameraLook withTurn() const;
    // A new filter starts at full strength.
    CameraLook withFilter(const QString& filter) const;
    CameraLook withAmount(double amount) const;
    // The value is clamped to the tune's range (`minimum`..1); one within 0.005 of 0 removes it.
    CameraLook withTune(const QString& tune, double value, double minimum) const;
    CameraLook withoutAdjustments() const;
    CameraLook withTouchUp(double touchUp) const;
    CameraLook withBackground(const QString& kind) const;
    CameraLook withBackgroundAmount(double amount) const;
    CameraLook withScene(const QString& scene) const;
    CameraLook withColor(std::uint32_t argb) const;
    // A photo the host keeps (its reference) becomes what is behind the person.
    CameraLook withPhoto(const QString& reference) const;
    CameraLook withSticker(const QString& sticker) const;
    // Both lines of the name tag at once, trimmed, control characters as blanks, each cut to
    // kLongestTagLine.
    CameraLook withNames(const QString& name, const QString& title) const;
    CameraLook withTag(const QString& tag) const;
    CameraLook withClock(bool on) const;
    CameraLook withBorder(const QString& border) const;
    CameraLook withAutoFrame(bool on) const;

    // Whether anything beyond turning and mirroring is drawn.
    bool hasEffects() const;
    // The look with every effect taken off; mirroring, flipping and turns stay.
    CameraLook plain() const;

    bool operator==(const CameraLook& other) const;

private:
    CameraLook withKey(const char* key, const QJsonValue& value, bool isDefault) const;
    CameraLook withBackgroundKey(const char* key, const QJsonValue& value) const;

    QJsonObject m_json;
};

} // namespace parvolan
