#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/main/keep_awake_wiring.h"
#include "app/main/sound_engine_wiring.h"
#include "app/main/status_item_wiring.h"
#ifdef PARVOLAN_E2E_HOOKS
#include "app/main/test_write_hook.h"
#endif
#include "app/main/web_file_server.h"
#include "app/core/async/task.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/host/platform_channels.h"
#include "app/core/memory/memory_pressure.h"
#include "app/core/memory/spare_caches.h"
#include "app/core/memory/velk_memory_budget.h"
#include "app/core/store/settings_store.h"
#include "app/platform/engine_window.h"
#include "app/platform/exit_sequence.h"
#include "app/platform/first_frame.h"
#include "app/platform/velk_menu_bar_channel.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/file_view_preferences.h"
#include "app/services/connect/device_uses.h"
#include "app/services/files/favorites_service.h"
#include "app/services/files/storage_figures.h"
#include "app/services/device_links/device_links.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/file_server/web_uploads.h"
#include "app/services/hub/device_hub.h"
#include "app/services/language_model/language_model.h"
#include "app/main/music_wiring.h"
#include "app/services/media/video_resume.h"
#include "app/services/playback/audio_playback_service.h"
#include "app/services/peer/common/local_network_access.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>

namespace parvolan {

namespace {

// Quitting with devices linked tells them first, then gives the goodbyes a moment to leave.
Task<void> endDeviceLinks(DeviceHub* hub) {
    co_await hub->leaveAll();
}

// Unfinished uploads from browsers are dropped, so no half-written file stays under its name.
Task<void> closeUploads(WebUploads* uploads) {
    co_await uploads->close();
}

Task<void> flushResumePoints(VideoResume* resume) {
    co_await resume->flush();
}

Task<void> flushSettings(SettingsStore* settings) {
    co_await settings->flush();
}

// How long the nearby service waits for a window that does not draw (hidden, or no screen).
constexpr std::chrono::milliseconds kFirstFrameMost{3000};

// A first start makes the device's key as the nearby service starts: its seconds of arithmetic
// wait for the window's first frame, instead of taking the processor from it.
Task<void> startNearbyWhenDrawn(QPointer<DeviceHub> hub, QPointer<QQuickWindow> window) {
    co_await FirstFrame::drawn(window, kFirstFrameMost);
    if (hub)
        co_await hub->startNearby();
}

} // namespace

AppMain::AppMain(AppServices& services) : m_services(services) {}

AppMain::~AppMain() = default;

// The hub serves the storage root and learns this device's name from the host. The owner's
// questions are answered by the approval desk of the root view, which installs itself.
void AppMain::wireHub() {
    DeviceHub& hub = m_services.hub();
    hub.setRoot(ConfigService::basePath());
    StorageFigures* const figures = &m_services.storageFigures();
    hub.hooks().storageInfo = [figures] { return figures->read(); };
#ifdef PARVOLAN_E2E_HOOKS
    installTestWriteHook(hub, m_services.toasts());
#endif
}

// The steps the library runs when the host asks whether it may exit, in their order. The
// assistant's rest (4 s) and the player's stop (300 ms) come first once those services exist.
void AppMain::wireExitSequence() {
    using namespace std::chrono_literals;
    DeviceHub* const hub = &m_services.hub();
    WebUploads* const uploads = &m_services.webUploads();
    SettingsStore* const settings = &m_services.settings();
    VideoResume* const resume = &m_services.resume();
    ExitSequence& exit = m_services.exitSequence();
    // The assistant's model stops writing first: its answer would be thrown away anyway.
    LanguageModel* const model = &m_services.languageModel();
    exit.addStep({QStringLiteral("assistant"), [model] { return model->rest(); }, 4s});
    // Then the music stops, and its private copy goes with it.
    AudioPlaybackService* const playback = &m_services.music().playback();
    exit.addStep({QStringLiteral("music"), [playback] { return playback->stop(); }, 1s});
    exit.addStep({QStringLiteral("device links"), [hub] { return endDeviceLinks(hub); }, 1s});
    exit.addStep({QStringLiteral("browser uploads"), [uploads] { return closeUploads(uploads); }, 2s});
    exit.addStep({QStringLiteral("resume points"), [resume] { return flushResumePoints(resume); }, 1s});
    exit.addStep({QStringLiteral("settings"), [settings] { return flushSettings(settings); }, 2s});
    exit.start();
}

Task<void> AppMain::run(toolkit::EngineHandle engine, StepObserver step) {
    const auto done = [&step](const char* name) {
        if (step)
            step(QString::fromLatin1(name));
    };
    // Floating windows and the toolkit binding: the QML engine is made with the root view.
    // A start without a window waits for the engine to have one before the root view.
    const bool windowless = engine.arguments.contains(QLatin1String("windowless"));

    // The long-lived services were made by the composition root before this run (AppServices);
    // the lazily made ones (the web file server and its multicast DNS service) register here
    // once they exist.
    done("services registered");

    // The memory budget: trims what can be rebuilt while hidden or short of memory.
    if (!m_budget) {
        m_budget = std::make_unique<VelkMemoryBudget>(engine.view, trimSpareCaches, KernelMemoryPressure::create());
        m_budget->start();
    }
    done("memory budget started");

    // What the first frame shows: the appearance and the sidebar width, then the file-view
    // choices once those exist.
    co_await m_services.appearance().load();
    done("appearance loaded");
    co_await m_services.sidebarWidth().load();
    done("sidebar width loaded");
    // The sidebar and the file pages show the favourites as they arrive; a store that could
    // not be read is logged and leaves them empty.
    startDetached(m_services.favorites().load(), QStringLiteral("FavoritesService"));
    co_await m_services.fileViews().load();
    done("file views loaded");
    // The file index of My files and Recents builds while the window comes up.
    m_services.workspace().start();
    done("workspace started");

    // Resume points start loading here.

    // Which devices may send files without asking must be known before any device calls.
    co_await m_services.deviceUses().load();
    done("device uses loaded");

    DeviceHub* const hub = &m_services.hub();
    wireHub();
    done("hub wired");

    // When the system lets this program back onto the local network, every device is tried again.
    LocalNetworkAccess& network = m_services.localNetwork();
    network.setOnAllowed([hub] { hub->retryAll(); });
    startDetached(network.checkNow(), QStringLiteral("Startup"));
    done("local network watched");

    // Files moving between devices show in the transfer list.
    m_services.transferObserver().start();
    done("transfer observer started");

    // The orderly way out: from here on the host's exit request runs the stop steps.
    if (!m_exitWired) {
        m_exitWired = true;
        wireExitSequence();
    }

    // Casting, sound, camera, screen and phone link start here.

    SoundEngine* const sound = &m_services.sound().engine();
    startStatusItem(m_services.menuBar(), hub, &m_services.links(), &m_services.fileServer(), sound);
    // The host keeps the computer from sleeping on its own while it serves devices or browsers,
    // or lends its sound.
    if (!m_awakeWired) {
        m_awakeWired = true;
        startKeepAwake(*hub, m_services.fileServer(), sound);
    }

    if (windowless) {
        startDetached(hub->startWindowless(), QStringLiteral("Startup"));
        co_await EngineWindow::shown();
        done("window shown");
    }

    // The assistant (after 12 s) and the low-storage watch (after 30 s) are scheduled here.
    if (!m_spaceWatchScheduled) {
        m_spaceWatchScheduled = true;
        m_services.scheduleSpaceWatch();
        m_services.scheduleContentSearch();
    }

    // The root view.
    m_root = std::make_unique<MyApp>(engine.view);
    done("root view");

    // The desktop shell starts the nearby service when it first builds; the root view stands
    // for it until the shell exists. A second start shares the first.
    startDetached(startNearbyWhenDrawn(hub, engine.view), QStringLiteral("Startup"));
}

} // namespace parvolan
