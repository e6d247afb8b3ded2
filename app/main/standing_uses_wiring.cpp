/*
 * Routes the standing permissions of DeviceUses to the live sound and camera engines through two
 * small adapters, registered on construction and cleared on destruction.
 */
#include "app/main/standing_uses_wiring.h"

#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/sound_engine/sound_engine.h"

#include <algorithm>

namespace parvolan {

StandingUsesJoint::StandingUsesJoint(DeviceUses& uses, SoundEngine& sound, VelkCamera& camera)
    : m_uses(uses)
    , m_sound(sound)
    , m_camera(camera) {
    m_uses.setSoundService(&m_sound);
    m_uses.setCameraService(&m_camera);
}

// m_uses holds the addresses of the two adapters, which die with this object, so both are taken
// back first.
StandingUsesJoint::~StandingUsesJoint() {
    m_uses.setSoundService(nullptr);
    m_uses.setCameraService(nullptr);
}

QSet<QString> StandingUsesJoint::Sound::alwaysFor(const QString& deviceId) const {
    return m_engine.alwaysFor(deviceId);
}

Task<void> StandingUsesJoint::Sound::allowAlwaysFor(QString deviceId, QSet<QString> kinds) {
    // A QSet has no fixed order; sorting gives the engine one list for one set, so "b" and "a"
    // arrive as "a", "b".
    QStringList sorted(kinds.cbegin(), kinds.cend());
    std::sort(sorted.begin(), sorted.end());
    m_engine.allowAlwaysFor(deviceId, sorted);
    co_return;
}

bool StandingUsesJoint::Camera::alwaysFor(const QString& deviceId) const {
    return m_engine.alwaysFor(deviceId);
}

Task<void> StandingUsesJoint::Camera::setAlwaysFor(QString deviceId, bool on) {
    m_engine.setAlwaysFor(deviceId, on);
    co_return;
}

} // namespace parvolan
