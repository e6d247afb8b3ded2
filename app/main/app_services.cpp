#include "app/main/app_services.h"

#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"

namespace parvolan {

AppServices::AppServices(Options options)
    : m_settings(std::make_unique<SettingsStore>(options.settingsPath.isEmpty() ? SettingsStore::defaultPath()
                                                                                : options.settingsPath))
    , m_knownDevices(std::make_unique<KnownDevices>(*m_settings))
    , m_transfers(std::make_unique<TransferCenter>(*m_settings))
    , m_deviceUses(std::make_unique<DeviceUses>(*m_settings))
    , m_hub(std::make_unique<ConnectedViewerService>(*m_settings, *m_knownDevices, *m_deviceUses, m_transfers.get(),
                                                     std::move(options.hub))) {
    SettingsStore::install(m_settings.get());
    KnownDevices::install(m_knownDevices.get());
    TransferCenter::install(m_transfers.get());
    DeviceUses::install(m_deviceUses.get());
    ConnectedViewerService::install(m_hub.get());
}

AppServices::~AppServices() {
    ConnectedViewerService::install(nullptr);
    // The hub goes first: its clients and server still speak through the services below.
    m_hub.reset();
    DeviceUses::install(nullptr);
    TransferCenter::install(nullptr);
    KnownDevices::install(nullptr);
    SettingsStore::install(nullptr);
}

} // namespace parvolan
