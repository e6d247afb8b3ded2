#pragma once

#include "app/services/live/live_feature.h"

#include <QPointer>

#include <functional>

namespace parvolan {

class VelkCamera;

// A picture engine as the live registry sees it: a "Screen" tile (or, for the camera engine, a
// "Camera" tile) on each device that shares that picture (a click opens its page), who watches
// this computer's picture (each a lend the owner can stop), which devices have a picture live
// with it, and "stop everything".
class ScreenLive final : public LiveFeature {
    Q_OBJECT
public:
    struct Pages {
        // The engine's key of the device the device pages name by `pageId`; empty when none.
        std::function<QString(const QString& pageId)> keyOf;
        // Opens the screen page of the device under `key`.
        std::function<void(const QString& key, const QString& name)> open;
    };

    // Without pages no tile is offered.
    explicit ScreenLive(VelkCamera& engine, Pages pages = {}, QObject* parent = nullptr);

    QList<LiveAbility> abilities(const QString& device, const QString& kind) const override;
    void act(DeviceAbility ability, const QString& device, const QString& name) override;
    QList<LiveLend> lends() const override;
    QList<LiveDevice> liveDevices() const override;
    Task<void> stopAll() override;

    // "<name> sees the screen" / "<name> sees the camera".
    static QString watcherLine(const QString& name, const QString& kind);

private:
    bool camera() const;
    DeviceAbility ability() const;

    QPointer<VelkCamera> m_engine;
    Pages m_pages;
};

} // namespace parvolan
