/*
 * Looks up the row whose fingerprint matches the one set and caches five facts about it for the
 * page heading. A change in the links or a new fingerprint runs read(), which notifies only when a
 * fact differs.
 */
#include "app/presentation/devices/velk_device_link_facts.h"
#include "app/presentation/devices/velk_device_kind.h"

#include "app/presentation/connect_kit/velk_device_tone.h"
#include "app/presentation/devices/devices_context.h"
#include "app/services/device_links/device_links.h"

namespace parvolan {

VelkDeviceLinkFacts::VelkDeviceLinkFacts(QObject* parent)
    : VelkDeviceLinkFacts(DevicesContext::current().links, parent) {}

VelkDeviceLinkFacts::VelkDeviceLinkFacts(DeviceLinks* links, QObject* parent)
    : QObject(parent)
    , m_links(links) {
    if (links)
        connect(links, &DeviceLinks::changed, this, &VelkDeviceLinkFacts::read);
}

void VelkDeviceLinkFacts::setFingerprint(const QString& fingerprint) {
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    read();
    // Needed even when read() has just notified or found nothing new, because the fingerprint
    // property itself changed.
    emit changed();
}

bool VelkDeviceLinkFacts::isComputer(const QString& platform) {
    return velkIsComputer(platform);
}

// The locals start out as "unknown", so a device that has left the list, or an empty fingerprint,
// resets every fact and leaves the colour invalid.
void VelkDeviceLinkFacts::read() {
    bool known = false, computer = false, cable = false, direct = false;
    QColor tone;
    if (m_links && !m_fingerprint.isEmpty()) {
        for (const LinkedDevice& device : m_links->devices()) {
            if (device.fingerprint != m_fingerprint)
                continue;
            known = true;
            computer = device.platform && isComputer(*device.platform);
            cable = device.cabled;
            direct = device.direct;
            // The colour comes from the device's key, not from the fingerprint used to find it.
            tone = VelkDeviceTone::of(device.key);
            break;
        }
    }
    if (known == m_known && computer == m_computer && cable == m_cable && direct == m_direct && tone == m_tone)
        return;
    m_known = known;
    m_computer = computer;
    m_cable = cable;
    m_direct = direct;
    m_tone = tone;
    emit changed();
}

} // namespace parvolan
