#pragma once

#include "app/services/live/live_feature.h"

#include <QPointer>

namespace parvolan {

class VelkCamera;

// The screen engine as the live registry sees it: who watches this computer's screen (each a
// lend the owner can stop), which devices have a screen live with it, and "stop everything". It
// offers no tile of its own yet: the screen pages bring those.
class ScreenLive final : public LiveFeature {
    Q_OBJECT
public:
    explicit ScreenLive(VelkCamera& engine, QObject* parent = nullptr);

    QList<LiveAbility> abilities(const QString& device, const QString& kind) const override;
    void act(DeviceAbility ability, const QString& device, const QString& name) override;
    QList<LiveLend> lends() const override;
    QList<LiveDevice> liveDevices() const override;
    Task<void> stopAll() override;

    // "<name> sees the screen" / "<name> sees the camera".
    static QString watcherLine(const QString& name, const QString& kind);

private:
    QPointer<VelkCamera> m_engine;
};

} // namespace parvolan
