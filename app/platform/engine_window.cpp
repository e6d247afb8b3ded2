/*
 * Suspends a caller until the engine has a window, by asking the host once and listening for its
 * later call.
 */
#include "app/platform/engine_window.h"
#include "app/core/async/task.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/completer.h"

namespace parvolan {

Task<void> EngineWindow::shown() {
    toolkit::Completer<void> shown;
    auto channel = PlatformChannels::method(QStringLiteral("parvolan/engine"));
    // The handler is set before the question is asked, so a window shown between the two is not
    // missed. Both lambdas hold copies of the completer that end the same wait.
    channel.setMethodCallHandler([shown](const toolkit::MethodCall& call, toolkit::MethodResult result) mutable {
        if (call.method == QLatin1String("windowShown")) {
            shown.complete();
            result.success();
        } else {
            result.notImplemented();
        }
    });
    channel.invokeMethod(QStringLiteral("hasWindow"), {}, [shown](toolkit::MethodOutcome outcome) mutable {
        const auto* value = std::get_if<QVariant>(&outcome);
        // true, or any failure of the call, means there is nothing to wait for.
        if (!value || value->toBool())
            shown.complete();
    });
    co_await shown;
}

} // namespace parvolan
