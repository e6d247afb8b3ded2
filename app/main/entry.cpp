#include "app/main/entry.h"

#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/playback/media_backend.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The composition root of the run: the long-lived services and the start-up over them, with
// the root view it made. Both go before the application object does, the start-up first.
struct Run {
    parvolan::AppServices services;
    parvolan::AppMain main{services};
};

std::unique_ptr<Run>& current() {
    static std::unique_ptr<Run> run;
    return run;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int parvolan_main(const parvolan::toolkit::EngineHandle* engine) {
    if (!engine || !engine->messenger || !engine->view)
        return 2;
    parvolan::PlatformChannels::install(engine->messenger);
    parvolan::PlatformChannels::installTextures(engine->textures);
    parvolan::PlatformChannels::installCaptureTap(engine->captureTap);
    if (!current()) {
        // Before the services: the window's first picture sink would otherwise fix the backend.
        parvolan::LoggingService::info(QStringLiteral("Media plays through Qt's %1 backend").arg(parvolan::chooseMediaBackend()),
                                       QStringLiteral("Media"));
        current() = std::make_unique<Run>();
        qAddPostRoutine([] { current().reset(); });
    }
    parvolan::startDetached(current()->main.run(*engine), QStringLiteral("Startup"));
    return 0;
}
