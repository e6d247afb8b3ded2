/*
 * Keeps the state behind the connection settings: nearby visibility, staying connected, and the
 * devices allowed in without asking. The plain setters only start coroutines and return at once;
 * outcomes show up through the changed signal. Visibility and the device list are read from the
 * hub, while the stay setting is cached here and goes through a pair of read and write functions.
 * Coroutines that write members after waiting first check that the object still exists.
 */
#include "app/presentation/devices/velk_connection_settings.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_menu_bar_channel.h"
#include "app/presentation/devices/devices_context.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_links/device_links.h"

namespace parvolan {

namespace {
const QString kVelkConnectionSettingsTag = QStringLiteral("VelkConnectionSettingsState");
}

VelkConnectionSettingsState::VelkConnectionSettingsState(QObject* parent) : QObject(parent) {
    setServices(DevicesContext::current().links, DevicesContext::current().deviceUses,
                {&VelkMenuBarChannel::stayConnected, &VelkMenuBarChannel::setStayConnected});
}

void VelkConnectionSettingsState::setServices(DeviceLinks* links, DeviceUses* uses, Stay stay) {
    // Also run when services are replaced, so the former hub's signals must be dropped before the
    // new ones are connected.
    for (const QMetaObject::Connection& watch : m_watches)
        disconnect(watch);
    m_watches.clear();
    m_links = links;
    m_uses = uses;
    m_stayIo = std::move(stay);
    if (links) {
        m_watches.append(connect(links, &DeviceLinks::changed, this, &VelkConnectionSettingsState::changed));
        m_watches.append(connect(links, &DeviceLinks::rememberedChanged, this, &VelkConnectionSettingsState::changed));
    }
    startDetached(loadStay(), kVelkConnectionSettingsTag);
}

Task<void> VelkConnectionSettingsState::loadStay() {
    if (!m_stayIo.read)
        co_return;
    QPointer<VelkConnectionSettingsState> self(this);
    // Copied into the coroutine, since setServices may replace m_stayIo while the read is still
    // waiting.
    const auto read = m_stayIo.read;
    const bool stay = co_await read();
    if (!self)
        co_return;
    m_stay = stay;
    emit changed();
}

bool VelkConnectionSettingsState::visible() const {
    // While a change is under way the requested value wins, so the switch doesn't jump back to the
    // hub's old one.
    if (m_visibleOverride)
        return *m_visibleOverride;
    return m_links && m_links->visible();
}

QVariantList VelkConnectionSettingsState::allowed() const {
    QVariantList rows;
    if (!m_links)
        return rows;
    for (const RememberedDevice& device : m_links->remembered()) {
        // Only devices with both a permission and a fingerprint are listed. Any permission other
        // than "edit" reads "Can view".
        if (!device.allow || !device.fp)
            continue;
        rows.append(QVariantMap{{QStringLiteral("id"), device.id},
                                {QStringLiteral("name"), device.name},
                                {QStringLiteral("subtitle"), *device.allow == QStringLiteral("edit") ? tr("Can edit")
                                                                                                    : tr("Can view")}});
    }
    return rows;
}

Task<void> VelkConnectionSettingsState::changeVisible(bool visible) {
    // A second change during a running one is dropped, not queued.
    if (m_visibleBusy || !m_links)
        co_return;
    QPointer<VelkConnectionSettingsState> self(this);
    QPointer<DeviceLinks> links = m_links;
    m_visibleOverride = visible;
    m_visibleBusy = true;
    m_error.clear();
    emit changed();
    // The object may be gone by the time the call fails, so the handler only sets this local;
    // m_error waits until after the check below.
    bool failed = false;
    try {
        co_await links->setVisible(visible);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Visibility stays: %1").arg(QString::fromUtf8(error.what())),
                                kVelkConnectionSettingsTag);
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        m_error = tr("Could not change Visible nearby. Try again.");
    // From here visible() reads the hub again, so after a failure the switch falls back to the
    // value the hub still has.
    m_visibleOverride.reset();
    m_visibleBusy = false;
    emit changed();
}

// Shows the requested value at once, then takes whatever the write returns. Asking for true and
// getting false turns the switch back off and explains why; turning it off never sets an error.
Task<void> VelkConnectionSettingsState::changeStay(bool stay) {
    if (!m_stayIo.write)
        co_return;
    QPointer<VelkConnectionSettingsState> self(this);
    const auto write = m_stayIo.write;
    m_error.clear();
    m_stay = stay;
    emit changed();
    const bool result = co_await write(stay);
    if (!self)
        co_return;
    m_stay = result;
    if (stay && !result)
        m_error = tr("Linux has to allow it first: start Parvolan with your session in the system's "
                     "autostart settings, then turn this on again.");
    emit changed();
}

// Takes the id by value, because the coroutine can outlive the string that removeDevice was given.
Task<void> VelkConnectionSettingsState::remove(QString id) {
    if (!m_links || !m_uses)
        co_return;
    QPointer<DeviceLinks> links = m_links;
    DeviceUses* uses = m_uses;
    co_await links->stopAllowing(id);
    // Sound, camera and files it was allowed without asking go with its permission.
    const QSet<QString> none;
    // Granting the empty set replaces the device's earlier uses with none.
    co_await uses->grant(id, none);
}

void VelkConnectionSettingsState::setVisible(bool visible) {
    startDetached(changeVisible(visible), kVelkConnectionSettingsTag);
}

void VelkConnectionSettingsState::setStay(bool stay) {
    startDetached(changeStay(stay), kVelkConnectionSettingsTag);
}

void VelkConnectionSettingsState::removeDevice(const QString& id) {
    startDetached(remove(id), kVelkConnectionSettingsTag);
}

} // namespace parvolan
