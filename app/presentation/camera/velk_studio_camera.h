#pragma once

#include "app/services/picture_sharing/camera_look.h"
#include "app/services/picture_sharing/camera_settings.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class CameraActions;
class VelkCamera;
struct CameraWatch;

// The studio's camera tab: how the other device's camera works (focus, exposure, white balance,
// picture size and rate, as far as that camera can) and which way up the picture is. Settings go
// to the device through the engine; the orientation is part of the device's look.
class VelkStudioCamera : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    Q_PROPERTY(bool manualFocusOffered READ manualFocusOffered NOTIFY changed)
    Q_PROPERTY(bool manualFocus READ manualFocus NOTIFY changed)
    // The line under the focus choices.
    Q_PROPERTY(QString focusLine READ focusLine NOTIFY changed)
    Q_PROPERTY(double focus READ focus NOTIFY changed)
    Q_PROPERTY(QString focusText READ focusText NOTIFY changed)
    Q_PROPERTY(bool exposureOffered READ exposureOffered NOTIFY changed)
    Q_PROPERTY(double minExposure READ minExposure NOTIFY changed)
    Q_PROPERTY(double maxExposure READ maxExposure NOTIFY changed)
    Q_PROPERTY(double exposure READ exposure NOTIFY changed)
    Q_PROPERTY(QString exposureText READ exposureText NOTIFY changed)
    // Maps of "name", "label" and "selected".
    Q_PROPERTY(QVariantList whites READ whites NOTIFY changed)
    // "hd" or "fullHd".
    Q_PROPERTY(QString quality READ quality NOTIFY changed)
    Q_PROPERTY(int fps READ fps NOTIFY changed)
    Q_PROPERTY(bool fps60 READ fps60 NOTIFY changed)
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY changed)
    Q_PROPERTY(bool upsideDown READ upsideDown NOTIFY changed)
public:
    explicit VelkStudioCamera(QObject* parent = nullptr);
    VelkStudioCamera(VelkCamera* engine, CameraActions* actions, QObject* parent = nullptr);

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);

    bool manualFocusOffered() const { return info().manualFocus; }
    bool manualFocus() const { return settings().focus.has_value(); }
    QString focusLine() const;
    double focus() const { return settings().focus.value_or(0.5); }
    QString focusText() const;
    bool exposureOffered() const { return info().maxExposure > info().minExposure; }
    double minExposure() const { return info().minExposure; }
    double maxExposure() const { return info().maxExposure; }
    double exposure() const;
    QString exposureText() const;
    QVariantList whites() const;
    QString quality() const { return settings().quality == CameraQuality::fullHd ? QStringLiteral("fullHd") : QStringLiteral("hd"); }
    int fps() const { return settings().fps; }
    bool fps60() const { return info().fps60; }
    // The mirror in force: the look's, else the camera's facing decides.
    bool mirrored() const;
    bool upsideDown() const { return look().flip(); }

    Q_INVOKABLE void focusAuto();
    Q_INVOKABLE void focusManual();
    Q_INVOKABLE void setFocus(double distance);
    Q_INVOKABLE void setExposure(double value);
    Q_INVOKABLE void chooseWhite(const QString& white);
    Q_INVOKABLE void chooseQuality(const QString& quality);
    Q_INVOKABLE void chooseFps(int fps);
    Q_INVOKABLE void toggleMirror();
    Q_INVOKABLE void toggleUpsideDown();
    Q_INVOKABLE void turn();

signals:
    void changed();

private:
    const CameraWatch* watch() const;
    CameraSettings settings() const;
    CameraInfo info() const;
    CameraLook look() const;
    void send(const CameraSettings& settings);
    void apply(const CameraLook& look);

    QPointer<VelkCamera> m_engine;
    QPointer<CameraActions> m_actions;
    QString m_device;
};

} // namespace parvolan
