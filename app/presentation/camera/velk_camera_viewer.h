#pragma once

#include "app/presentation/screen/velk_screen_watch.h"

#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <cstdint>
#include <optional>

namespace parvolan {

class CameraActions;
struct CameraWatch;

// The camera viewer page of one device: it counts itself a viewer while it lives, shows the
// watch's picture, state and numbers, zooms (chips, wheel, double click and pinch, throttled),
// focuses where the picture is clicked, takes photos and records movies into the Downloads
// folder, and tells the outcome in a toast.
class VelkCameraViewer : public parvolan::VelkScreenWatch {
    Q_OBJECT
    QML_ELEMENT
    // Live with a decoded picture.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
    // The name pill's numbers: `cameraNumbers` without its leading "Live  ·  ".
    Q_PROPERTY(QString cameraLine READ cameraLine NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    // "REC  03:07" while recording.
    Q_PROPERTY(QString recordText READ recordText NOTIFY recordingChanged)
    // The zoom chips: maps of "zoom", "text" and "active"; empty with fewer than two steps.
    Q_PROPERTY(QVariantList zoomSteps READ zoomSteps NOTIFY changed)
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
    // The other camera focuses where it is told.
    Q_PROPERTY(bool tapFocus READ tapFocus NOTIFY changed)
    // "locked", "missed" or anything else the other camera reports.
    Q_PROPERTY(QString focusState READ focusState NOTIFY changed)
    Q_PROPERTY(bool flashing READ flashing NOTIFY flashingChanged)
    // The other camera has more than one lens; the front one is in use.
    Q_PROPERTY(bool lenses READ lenses NOTIFY changed)
    Q_PROPERTY(bool front READ front NOTIFY changed)
    // The other camera has a light (on the back lens), and whether it is on.
    Q_PROPERTY(bool lightAvailable READ lightAvailable NOTIFY changed)
    Q_PROPERTY(bool lightOn READ lightOn NOTIFY changed)
public:
    // A zoom change sent sooner than this after the last is dropped, unless sent at once.
    static constexpr std::int64_t kZoomEveryMs = 70;

    explicit VelkCameraViewer(QObject* parent = nullptr);
    VelkCameraViewer(VelkCamera* engine, CameraActions* actions, QObject* parent = nullptr);
    ~VelkCameraViewer() override;

    // "Live  ·  48 ms  ·  30 fps  ·  720p": the parts the watch knows, joined.
    static QString cameraNumbers(const CameraWatch& watch);
    // The chips' zoom steps for a camera's range.
    static QList<double> zoomStepsOf(double minZoom, double maxZoom);
    // "REC  " and the elapsed minutes and seconds, each at least two digits.
    static QString recordTextOf(std::int64_t elapsedMs);

    bool hasPicture() const;
    QString cameraLine() const;
    bool recording() const;
    QString recordText() const;
    QVariantList zoomSteps() const;
    double zoom() const;
    bool tapFocus() const;
    QString focusState() const;
    bool flashing() const { return m_flashing; }
    bool lenses() const;
    bool front() const;
    bool lightAvailable() const;
    bool lightOn() const;

    // The other lens, at zoom 1, with the light off and focus automatic.
    Q_INVOKABLE void switchLens();
    Q_INVOKABLE void toggleLight();

    // Asks for a zoom, clamped to the camera's range; `atOnce` skips the throttle.
    Q_INVOKABLE void zoomTo(double zoom, bool atOnce = false);
    Q_INVOKABLE void wheelZoom(double dy);
    Q_INVOKABLE void doubleClickZoom();
    Q_INVOKABLE void pinchStarted();
    Q_INVOKABLE void pinchChanged(double scale);
    // The last value of a pinch always goes out, so the camera ends where the person left it.
    Q_INVOKABLE void pinchFinished(double scale);
    // A click at (x, y) of a picture box w × h.
    Q_INVOKABLE void clickAt(double x, double y, double w, double h);
    Q_INVOKABLE void takePhoto();
    Q_INVOKABLE void toggleRecording();

signals:
    void recordingChanged();
    void flashingChanged();

private:
    const CameraWatch* watch() const { return watched(); }
    void setFlashing(bool on);

    QPointer<CameraActions> m_actions;
    std::optional<double> m_pinchFrom;
    std::int64_t m_lastZoomAt = -1'000'000;
    bool m_flashing = false;
    QTimer m_recordTicker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
