/*
 * Reads and changes how a watched device's camera works, holding no settings of its own. Getters
 * ask the engine at the time of the call, and the engine's changed signal is passed on so that
 * bindings read them again. A settings change copies the current set, alters one field and hands
 * the whole set to send(), so the other fields keep their values. Orientation goes through apply()
 * instead, which needs only an engine and a device, whereas send() does nothing without a running
 * watch.
 */
#include "app/presentation/camera/velk_studio_camera.h"

#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/studio_catalogue.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>

namespace parvolan {

VelkStudioCamera::VelkStudioCamera(QObject* parent)
    : VelkStudioCamera(CameraContext::current().engine, CameraContext::current().actions, parent) {}

VelkStudioCamera::VelkStudioCamera(VelkCamera* engine, CameraActions* actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_actions(actions) {
    if (m_engine)
        connect(m_engine, &VelkCamera::changed, this, &VelkStudioCamera::changed);
}

void VelkStudioCamera::setDevice(const QString& device) {
    if (device == m_device)
        return;
    m_device = device;
    emit changed();
}

const CameraWatch* VelkStudioCamera::watch() const {
    return m_engine && !m_device.isEmpty() ? m_engine->watching(m_device) : nullptr;
}

CameraSettings VelkStudioCamera::settings() const {
    const CameraWatch* shown = watch();
    // Returns a copy, so a setter can alter it without touching the watch. With nothing watched
    // the defaults stand in, which spares the getters a null check.
    return shown ? shown->settings : CameraSettings();
}

CameraInfo VelkStudioCamera::info() const {
    const CameraWatch* shown = watch();
    return shown ? shown->info : CameraInfo();
}

CameraLook VelkStudioCamera::look() const {
    return CameraLook(m_engine && !m_device.isEmpty() ? m_engine->lookOf(m_device) : QJsonObject());
}

QString VelkStudioCamera::focusLine() const {
    QString line;
    if (manualFocus()) {
        line = QStringLiteral("Held where you set it");
    } else {
        const CameraWatch* shown = watch();
        const QString state = shown && shown->focusState ? *shown->focusState : QString();
        // No watch, no report yet and an unknown state all end in "By itself".
        line = state == QLatin1String("searching") ? QStringLiteral("Focusing")
               : state == QLatin1String("locked")  ? QStringLiteral("Sharp")
               : state == QLatin1String("missed")  ? QStringLiteral("Could not focus")
                                                   : QStringLiteral("By itself");
    }
    if (info().tapFocus)
        line += QStringLiteral("  ·  Tap the picture to focus there");
    return line;
}

QString VelkStudioCamera::focusText() const { return studio::distanceText(focus()); }

double VelkStudioCamera::exposure() const {
    const CameraInfo known = info();
    // std::clamp needs an upper bound that is not below the lower one. The max() ensures it: a
    // range of 0 to -1 becomes 0 to 0, and the result is 0.
    return std::clamp(settings().exposure, known.minExposure, std::max(known.minExposure, known.maxExposure));
}

QString VelkStudioCamera::exposureText() const { return studio::exposureText(exposure()); }

QVariantList VelkStudioCamera::whites() const {
    const CameraWhite current = settings().white;
    QVariantList out;
    for (const CameraWhite white : kCameraWhites)
        out.append(QVariantMap{{QStringLiteral("name"), whiteName(white)},
                               {QStringLiteral("label"), whiteLabel(white)},
                               {QStringLiteral("selected"), white == current}});
    return out;
}

bool VelkStudioCamera::mirrored() const {
    const CameraWatch* shown = watch();
    // A choice stored in the look wins, even an explicit false. Without one a front camera counts
    // as mirrored, and with no watch either the answer is false.
    return look().mirror().value_or(shown && shown->front);
}

void VelkStudioCamera::send(const CameraSettings& settings) {
    // Without a watch settings() returned defaults, so this check also keeps those from being sent
    // as if they were the camera's.
    if (m_engine && watch())
        m_engine->change(m_device, settings);
}

void VelkStudioCamera::apply(const CameraLook& look) {
    if (m_engine && !m_device.isEmpty())
        m_engine->setLook(m_device, look.record());
}

void VelkStudioCamera::focusAuto() {
    CameraSettings next = settings();
    // An empty focus means automatic, as manualFocus() only asks whether a distance is set.
    next.focus.reset();
    send(next);
    if (m_actions)
        m_actions->focusAuto(m_device);
}

void VelkStudioCamera::focusManual() {
    if (!info().manualFocus)
        return;
    CameraSettings next = settings();
    // The middle of the 0 to 1 range, which focus() also reports while automatic, so the shown
    // distance does not jump on switching.
    next.focus = 0.5;
    send(next);
}

void VelkStudioCamera::setFocus(double distance) {
    // NaN would pass through std::clamp unchanged, so it is refused before.
    if (!info().manualFocus || !std::isfinite(distance))
        return;
    CameraSettings next = settings();
    next.focus = std::clamp(distance, 0.0, 1.0);
    send(next);
}

void VelkStudioCamera::setExposure(double value) {
    const CameraInfo known = info();
    if (!(known.maxExposure > known.minExposure) || !std::isfinite(value))
        return;
    CameraSettings next = settings();
    // Kept to tenths: 1.27 within range becomes 12.7, rounds to 13 and is sent as 1.3.
    next.exposure = std::round(std::clamp(value, known.minExposure, known.maxExposure) * 10) / 10;
    send(next);
}

void VelkStudioCamera::chooseWhite(const QString& white) {
    for (const CameraWhite known : kCameraWhites)
        if (white == whiteName(known)) {
            CameraSettings next = settings();
            next.white = known;
            send(next);
        }
}

void VelkStudioCamera::chooseQuality(const QString& quality) {
    if (quality != QLatin1String("hd") && quality != QLatin1String("fullHd"))
        return;
    CameraSettings next = settings();
    next.quality = quality == QLatin1String("fullHd") ? CameraQuality::fullHd : CameraQuality::hd;
    send(next);
}

void VelkStudioCamera::chooseFps(int fps) {
    // 30 is accepted for any camera, 60 only where the camera reports it; other rates are ignored.
    if (fps != 30 && !(fps == 60 && info().fps60))
        return;
    CameraSettings next = settings();
    next.fps = fps;
    send(next);
}

// Negates the mirror in force, not the stored choice. A front camera with no choice yet is shown
// mirrored, so the first toggle stores false and the picture does change.
void VelkStudioCamera::toggleMirror() { apply(look().withMirror(!mirrored())); }

void VelkStudioCamera::toggleUpsideDown() { apply(look().withFlip(!look().flip())); }

void VelkStudioCamera::turn() { apply(look().withTurn()); }

} // namespace parvolan
