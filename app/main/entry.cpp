#include "app/main/entry.h"

#include "app/main/app_main.h"
#include "app/main/app_services.h"
#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The long-lived services of the run; they go before the application object does.
std::unique_ptr<parvolan::AppServices>& services() {
    static std::unique_ptr<parvolan::AppServices> made;
    return made;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int parvolan_main(const parvolan::toolkit::EngineHandle* engine) {
    if (!engine || !engine->messenger || !engine->view)
        return 2;
    parvolan::PlatformChannels::install(engine->messenger);
    if (!services()) {
        services() = std::make_unique<parvolan::AppServices>();
        qAddPostRoutine([] { services().reset(); });
    }
    parvolan::startDetached(parvolan::AppMain::run(*engine), QStringLiteral("Startup"));
    return 0;
}
