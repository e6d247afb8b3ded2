#pragma once

#include "app/services/live/live_feature.h"

#include <QPointer>

#include <functional>

namespace parvolan {

class VelkCamera;
struct CameraWatch;

// A picture engine (of kind "screen" or "camera") as the live registry sees it: a "Screen" or
// "Camera" tile on each device that shares that picture (a click opens its page), who watches
// this computer's picture (each a lend the owner can stop), which devices have a picture live
// with it, and "stop everything".
class PictureLive final : public LiveFeature {
    Q_OBJECT
public:
    struct Pages {
        // The engine's key of the device the device pages name by `pageId`; empty when none.
        std::function<QString(const QString& pageId)> keyOf;
        // Opens the device's page for this picture (its screen page or its camera viewer).
        std::function<void(const QString& key, const QString& name)> open;
    };

    // Without pages no tile is offered: nothing could open.
    explicit PictureLive(VelkCamera& engine, Pages pages = {}, QObject* parent = nullptr);

    QList<LiveAbility> abilities(const QString& device, const QString& kind) const override;
    void act(DeviceAbility ability, const QString& device, const QString& name) override;
    QList<LiveLend> lends() const override;
    QList<LiveDevice> liveDevices() const override;
    Task<void> stopAll() override;

    // The tile of a watched picture (`camera` for the camera kind, else the screen) in the state
    // of `watch` (none: not watched); `kind` is the device's ("computer" draws a computer).
    static LiveAbility tileOf(bool camera, const CameraWatch* watch, const QString& kind);
    // What a live watch measures now, after "Live": "Live  ·  48 ms  ·  30 fps", and for a
    // camera the picture's lines ("  ·  720p").
    static QString numbersLine(const CameraWatch& watch, bool camera);
    // "<name> sees the screen" / "<name> sees the camera".
    static QString watcherLine(const QString& name, const QString& kind);

private:
    bool camera() const;

    QPointer<VelkCamera> m_engine;
    Pages m_pages;
};

} // namespace parvolan
