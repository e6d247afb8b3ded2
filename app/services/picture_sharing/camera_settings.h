#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace parvolan {

enum class CameraLens { back, front };
enum class CameraQuality { hd, fullHd };
enum class CameraWhite { automatic, daylight, cloudy, tungsten, fluorescent };

struct CameraQualitySize {
    int width;
    int height;
    // Bits per second the encoder is given for this quality.
    int bitrate;
};
CameraQualitySize qualitySize(CameraQuality quality);

// The white balances in their order, and what a person reads for each ("Auto", "Indoor", ...).
inline constexpr CameraWhite kCameraWhites[]{CameraWhite::automatic, CameraWhite::daylight, CameraWhite::cloudy,
                                             CameraWhite::tungsten, CameraWhite::fluorescent};
QString whiteLabel(CameraWhite white);
// The white balance's word on the link ("auto", "daylight", ...).
QString whiteName(CameraWhite white);

// What a watcher asks of the device whose picture it watches. Read leniently: another device's
// word never fails, it falls back field by field.
struct CameraSettings {
    CameraLens lens = CameraLens::back;
    CameraQuality quality = CameraQuality::hd;
    int fps = 30;
    double zoom = 1.0;
    bool torch = false;
    double exposure = 0.0;
    CameraWhite white = CameraWhite::automatic;
    // A lens position from 0 to 1; absent: automatic focus.
    std::optional<double> focus;

    // The first settings of a screen stream.
    static CameraSettings screen();
    static CameraSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const CameraSettings&) const = default;
    // Whether the picture itself changes (a new key frame is needed), not only how it is taken.
    bool picturesDiffer(const CameraSettings& other) const {
        return lens != other.lens || quality != other.quality || fps != other.fps;
    }
};

// The shape of the sending device's screen, drawn around a shared screen.
struct DeviceLook {
    int screenW = 0;
    int screenH = 0;
    double radius = 0.0;
    QList<QRectF> cutouts;
    int rotation = 0;
    std::optional<QString> model;
    std::optional<QString> maker;
    // "phone", "tablet" or "computer".
    QString kind = QStringLiteral("phone");

    // Absent when the screen size is missing or outside 100 to 16,384.
    static std::optional<DeviceLook> fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const DeviceLook&) const = default;
};

// What the device behind a picture can do.
struct CameraInfo {
    QList<CameraLens> lenses{CameraLens::back};
    double maxZoom = 1.0;
    double minZoom = 1.0;
    bool torch = false;
    bool fps60 = false;
    double minExposure = 0.0;
    double maxExposure = 0.0;
    bool manualFocus = false;
    bool tapFocus = false;
    // The device lets the watcher work it.
    bool controls = false;
    std::optional<DeviceLook> device;

    static CameraInfo fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const CameraInfo&) const = default;
};

} // namespace parvolan
