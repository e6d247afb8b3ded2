#pragma once

#include "app/services/connect/device_uses.h"

namespace parvolan {

class SoundEngine;
class VelkCamera;

// Joins the owner's standing uses (the pairing sheet, a device's access sheet, the connection
// settings, forgetting a device) to the running sound and camera engines. Without it those sheets
// write the settings behind the engines' backs: the engines keep the lists they read at start, so
// a use granted there was still asked for, a revoked one still let in until a restart, and the
// engines' next save wrote their stale lists over the sheets'. Installed for its own life; made
// after the engines and dropped before them.
class StandingUsesJoint {
public:
    StandingUsesJoint(DeviceUses& uses, SoundEngine& sound, VelkCamera& camera);
    ~StandingUsesJoint();
    StandingUsesJoint(const StandingUsesJoint&) = delete;
    StandingUsesJoint& operator=(const StandingUsesJoint&) = delete;

private:
    class Sound final : public DeviceUses::SoundService {
    public:
        explicit Sound(SoundEngine& engine) : m_engine(engine) {}
        QSet<QString> alwaysFor(const QString& deviceId) const override;
        Task<void> allowAlwaysFor(QString deviceId, QSet<QString> kinds) override;

    private:
        SoundEngine& m_engine;
    };
    class Camera final : public DeviceUses::CameraService {
    public:
        explicit Camera(VelkCamera& engine) : m_engine(engine) {}
        bool alwaysFor(const QString& deviceId) const override;
        Task<void> setAlwaysFor(QString deviceId, bool on) override;

    private:
        VelkCamera& m_engine;
    };

    DeviceUses& m_uses;
    Sound m_sound;
    Camera m_camera;
};

} // namespace parvolan
