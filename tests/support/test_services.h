#pragma once

// The services the interface reads, made for one test over a settings file of its own and set
// as the app context while they live, as the composition root does for a run. Nothing a test
// changes in them reaches the next test.

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/presentation/browser_sharing/browser_sharing_context.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/code/code_context.h"
#include "app/presentation/theme/theme_context.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/pairing/pairing_context.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/context/context_scope.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/context/space_page_requests.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_bottom_chrome.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/platform/velk_platform.h"
#include "app/services/connect/device_uses.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/connect/velk_connect_dispatcher.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/common/local_network_access.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <memory>

namespace parvolan::test {

class TestServices {
public:
    struct Options {
        // The settings file; empty: a fresh one in a folder of these services' own. A test
        // that stands for a restart makes new services over the same file.
        QString settingsPath;
        // The toasts' timer; null: the event loop's.
        std::unique_ptr<KitTimer> toastTimer;
        // How the workspace builds its file index; empty: from the disk, as the program does.
        FileIndexHub::Loader indexLoader;
    };

    TestServices() : TestServices(Options{}) {}
    explicit TestServices(QString settingsPath) : TestServices(Options{std::move(settingsPath), nullptr, {}}) {}
    explicit TestServices(Options options)
        : settings(options.settingsPath.isEmpty() ? m_dir.filePath(QStringLiteral("settings.json"))
                                                  : options.settingsPath)
        , knownDevices(settings)
        , transfers(settings)
        , deviceUses(settings)
        , toasts(options.toastTimer ? std::move(options.toastTimer) : std::make_unique<QtKitTimer>())
        , appearance(&systemAppearance, settings)
        , sidebarWidth(settings)
        , fileViews(settings)
        , favorites(settings)
        , fileChanges(VelkPlatform::host().home())
        , workspace(VelkPlatform::host().home(),
                    {.loader = std::move(options.indexLoader), .views = &fileViews, .toasts = &toasts,
                     .history = &fileChanges}) {
        setModuleContexts();
    }

    // The saves still running end before the store goes, so none writes into the next test's.
    ~TestServices() {
        QCoro::waitFor(transfers.flush());
        QCoro::waitFor(settings.flush());
    }

    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    // What the devices, pairing and remote modules read of these services; a test that adds
    // the links or devices it made starts from these.
    DevicesContext devicesContext() { return DevicesContext{.deviceUses = &deviceUses, .toasts = &toasts}; }
    PairingContext pairingContext() {
        return PairingContext{
            .deviceUses = &deviceUses, .connectDispatcher = &connectDispatcher, .settings = &settings, .toasts = &toasts};
    }
    RemoteContext remoteContext() { return RemoteContext{.settings = &settings}; }

private:
    QTemporaryDir m_dir;

public:
    SettingsStore settings;
    KnownDevices knownDevices;
    TransferCenter transfers;
    DeviceUses deviceUses;
    // Never asks the network unless a test does.
    LocalNetworkAccess localNetwork;
    PeerSends sends;
    // Pairs through nothing: a test that pairs installs its own handlers.
    VelkConnectDispatcher connectDispatcher;
    VelkToasts toasts;
    // Never follows a bus: light, with animations, unless a test says otherwise.
    SystemAppearance systemAppearance;
    VelkAppearance appearance;
    SystemMotion motion{nullptr};
    VelkSidebarWidth sidebarWidth;
    VelkBottomChrome bottomChrome{nullptr};
    FileViewPreferences fileViews;
    // The starred files that tiles and rows mark; empty until a test stars one.
    FavoritesService favorites;
    // The program's own peeker of this computer's folders: folder tiles fan their pictures.
    std::unique_ptr<FolderPeeker> folderPeeker = FolderPeeker::local(nullptr);
    // The changes the window's Undo reverses; a test records into it as another caller would.
    FileChangeHistory fileChanges;
    // Builds no index unless a test refreshes it.
    VelkWorkspace workspace;
    // Asks for the space page from outside the window; no space service answers here.
    SpacePageRequests spaceRequests;

private:
    // What each interface module's types read of these services.
    void setModuleContexts() {
        m_contexts.set(DesktopContext{.deviceUses = &deviceUses, .workspace = &workspace, .sidebarWidth = &sidebarWidth,
                                      .spaceRequests = &spaceRequests});
        m_contexts.set(TransfersContext{.transfers = &transfers, .settings = &settings});
        m_contexts.set(BrowserSharingContext{.spaceRequests = &spaceRequests});
        m_contexts.set(KitContext{.toasts = &toasts, .bottomChrome = &bottomChrome});
        m_contexts.set(CodeContext{.settings = &settings});
        m_contexts.set(ThemeContext{.appearance = &appearance, .systemAppearance = &systemAppearance, .motion = &motion});
        m_contexts.set(ThumbsContext{.folderPeek = folderPeeker.get(), .favorites = &favorites, .motion = &motion});
        m_contexts.set(WorkspaceContext{.workspace = &workspace});
        m_contexts.set(devicesContext());
        m_contexts.set(pairingContext());
        m_contexts.set(remoteContext());
    }

    ContextScopes m_contexts;
};

} // namespace parvolan::test
