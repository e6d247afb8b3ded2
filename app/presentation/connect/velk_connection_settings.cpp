/*
 * Backs the connection settings: whether this device is visible nearby, whether it stays
 * connected, and which devices have a standing permission. Plain setters start the changes as
 * detached coroutines; those for visibility and staying connected show the wanted value at once
 * and settle on the service's answer when the await ends. setServices() can be called again to
 * swap the services. An await can outlast this object, so the coroutines check a QPointer
 * afterwards or go on with local copies.
 */
#include "app/presentation/connect/velk_connection_settings.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_menu_bar_channel.h"
#include "app/presentation/context/app_context.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/devices/known_devices.h"

namespace parvolan {

namespace {
const QString kTag = QStringLiteral("VelkConnectionSettingsState");
}

VelkConnectionSettingsState::VelkConnectionSettingsState(QObject* parent) : QObject(parent) {
    setServices(ConnectedViewerService::instance(), AppContext::current().deviceUses, AppContext::current().knownDevices,
                {&VelkMenuBarChannel::stayConnected, &VelkMenuBarChannel::setStayConnected});
}

// Old connections go first, or a replaced service would keep triggering changed().
void VelkConnectionSettingsState::setServices(ConnectedViewerService* hub, DeviceUses* uses, KnownDevices* known,
                                         Stay stay) {
    for (const QMetaObject::Connection& watch : m_watches)
        disconnect(watch);
    m_watches.clear();
    m_hub = hub;
    m_uses = uses;
    m_known = known;
    m_stayIo = std::move(stay);
    if (hub)
        m_watches.append(connect(hub, &ConnectedViewerService::revisionChanged, this, &VelkConnectionSettingsState::changed));
    if (known)
        m_watches.append(connect(known, &KnownDevices::devicesChanged, this, &VelkConnectionSettingsState::changed));
    startDetached(loadStay(), kTag);
}

Task<void> VelkConnectionSettingsState::loadStay() {
    if (!m_stayIo.read)
        co_return;
    QPointer<VelkConnectionSettingsState> self(this);
    // A local copy of the function, so replacing the services or destroying this object during the
    // await does not destroy the function being run.
    const auto read = m_stayIo.read;
    const bool stay = co_await read();
    if (!self)
        co_return;
    m_stay = stay;
    emit changed();
}

// While a change is under way the wanted value is shown in place of the hub's.
bool VelkConnectionSettingsState::visible() const {
    if (m_visibleOverride)
        return *m_visibleOverride;
    return m_hub && m_hub->visible();
}

QVariantList VelkConnectionSettingsState::allowed() const {
    QVariantList rows;
    if (!m_known)
        return rows;
    for (const KnownDevice& device : m_known->devices()) {
        // A device needs both `allow` and `fp` to be listed; a permission other than "edit" reads
        // as view.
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
    // One change at a time: a second request during the await is dropped, not queued.
    if (m_visibleBusy || !m_hub)
        co_return;
    QPointer<VelkConnectionSettingsState> self(this);
    QPointer<ConnectedViewerService> hub = m_hub;
    m_visibleOverride = visible;
    m_visibleBusy = true;
    m_error.clear();
    emit changed();
    bool failed = false;
    try {
        co_await hub->setVisible(visible);
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("Visibility stays: %1").arg(QString::fromUtf8(error.what())), kTag);
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        m_error = tr("Could not change Visible nearby. Try again.");
    // Dropping the override lets visible() follow the hub again, so a failed change falls back to
    // the hub's value without the old one being stored.
    m_visibleOverride.reset();
    m_visibleBusy = false;
    emit changed();
}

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
    // The answer replaces the value shown in advance. The message appears only when on was asked
    // for and off came back; asking for off never sets it.
    m_stay = result;
    if (stay && !result)
        m_error = tr("Linux has to allow it first: start Parvolan with your session in the system's "
                     "autostart settings, then turn this on again.");
    emit changed();
}

Task<void> VelkConnectionSettingsState::remove(QString id) {
    if (!m_known || !m_uses)
        co_return;
    // Copied before the first await, because the second step must run even if this object is gone
    // by then.
    KnownDevices* known = m_known;
    DeviceUses* uses = m_uses;
    co_await known->allowAlways(id, std::nullopt);
    // Sound, camera and files it was allowed without asking go with its permission.
    const QSet<QString> none;
    co_await uses->grant(id, none);
}

void VelkConnectionSettingsState::setVisible(bool visible) {
    startDetached(changeVisible(visible), kTag);
}

void VelkConnectionSettingsState::setStay(bool stay) {
    startDetached(changeStay(stay), kTag);
}

void VelkConnectionSettingsState::removeDevice(const QString& id) {
    startDetached(remove(id), kTag);
}

} // namespace parvolan
