#include "app/main/entry.h"

#include "app/main/app_main.h"
#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"

extern "C" __attribute__((visibility("default"))) int parvolan_main(const parvolan::toolkit::EngineHandle* engine) {
    if (!engine || !engine->messenger || !engine->view)
        return 2;
    parvolan::PlatformChannels::install(engine->messenger);
    parvolan::startDetached(parvolan::AppMain::run(*engine), QStringLiteral("Startup"));
    return 0;
}
