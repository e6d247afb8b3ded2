#pragma once

#include "app/main/peer_features.h"
#include "app/presentation/context/app_context.h"
#include "app/services/hub/hub_options.h"

#include <QString>

#include <memory>

namespace parvolan {

class ConnectedViewerService;
class DeviceLinks;
class DeviceSends;
class TransferObserver;
class LocalNetworkAccess;
class VelkConnectDispatcher;
class DeviceUses;
class KnownDevices;
class SettingsStore;
class TransferCenter;
class FileServerService;

// The long-lived services of one run. They are made once, in the order of the members below,
// each handed the services it uses through its constructor, and they go in the reverse order.
// While they live, each is also what its `instance()` answers, for QML-facing code only.
class AppServices {
public:
    struct Options {
        // The settings file; empty: `SettingsStore::defaultPath()`.
        QString settingsPath;
        // Ports, clocks and periods of the connected-devices hub; tests pick free ports.
        HubOptions hub;
        // The waits of the peer features.
        PeerFeatureOptions features;
    };

    explicit AppServices(Options options = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    SettingsStore& settings() const { return *m_settings; }
    KnownDevices& knownDevices() const { return *m_knownDevices; }
    TransferCenter& transfers() const { return *m_transfers; }
    DeviceUses& deviceUses() const { return *m_deviceUses; }
    LocalNetworkAccess& localNetwork() const { return *m_localNetwork; }
    ConnectedViewerService& hub() const { return *m_hub; }
    PeerFeatures& peerFeatures() const { return *m_peerFeatures; }
    DeviceLinks& links() const { return *m_links; }
    VelkConnectDispatcher& connectDispatcher() const { return *m_connectDispatcher; }
    // Made here, started only when the owner turns browser sharing on.
    FileServerService& fileServer() const { return *m_fileServer; }

private:
    // Every other service keeps its state here, so it comes first and goes last.
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<KnownDevices> m_knownDevices;
    std::unique_ptr<TransferCenter> m_transfers;
    std::unique_ptr<DeviceUses> m_deviceUses;
    std::unique_ptr<LocalNetworkAccess> m_localNetwork;
    std::unique_ptr<ConnectedViewerService> m_hub;
    // Registered with the hub as it is made; before the hub starts anything.
    std::unique_ptr<PeerFeatures> m_peerFeatures;
    std::unique_ptr<DeviceSends> m_deviceSends;
    std::unique_ptr<DeviceLinks> m_links;
    std::unique_ptr<TransferObserver> m_transferObserver;
    std::unique_ptr<VelkConnectDispatcher> m_connectDispatcher;
    std::unique_ptr<FileServerService> m_fileServer;
    // What the interface's QML-facing types read; set last, gone first.
    std::unique_ptr<AppContextScope> m_context;
};

} // namespace parvolan
