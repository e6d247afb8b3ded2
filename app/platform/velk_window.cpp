#include "app/platform/velk_window.h"
#include "app/core/async/task.h"

#include "app/core/host/platform_channels.h"

namespace parvolan {

namespace {

const QString kWindowChannel = QStringLiteral("parvolan/window");

bool isTrue(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Counts callbacks set, so that a late answer to "isFullScreen" never reaches a callback that
// has been replaced (its owner may be gone by then). Touched on the interface thread only.
quint64 fullScreenGeneration = 0;

// Built outside the coroutines: GCC 12 rejects string literals inside their brace initialisers.
QVariantMap argument(const QString& key, const QString& value) {
    return QVariantMap{{key, value}};
}

} // namespace

Task<void> VelkWindow::attention() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("attention"));
}

Task<void> VelkWindow::close() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("performClose"));
}

Task<void> VelkWindow::minimize() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("miniaturize"));
}

Task<void> VelkWindow::zoom() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("zoom"));
}

Task<void> VelkWindow::titleBarDoubleClick() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("titleBarDoubleClick"));
}

Task<void> VelkWindow::startDrag() {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("startDrag"));
}

Task<void> VelkWindow::setTitle(QString title) {
    co_await callOrUnavailable(kWindowChannel, QStringLiteral("setTitle"),
                               argument(QStringLiteral("title"), title));
}

Task<bool> VelkWindow::keyIsElsewhere() {
    co_return isTrue(co_await callOrUnavailable(kWindowChannel, QStringLiteral("keyIsElsewhere"), QVariant(), false));
}

Task<bool> VelkWindow::nativeEdit(QString action) {
    co_return isTrue(co_await callOrUnavailable(kWindowChannel, QStringLiteral("nativeEdit"),
                                                argument(QStringLiteral("action"), action), false));
}

void VelkWindow::setOnFullScreen(FullScreenCallback callback) {
    const quint64 generation = ++fullScreenGeneration;
    toolkit::MethodChannel channel = PlatformChannels::method(kWindowChannel);
    if (!callback) {
        channel.setMethodCallHandler({});
        return;
    }
    channel.setMethodCallHandler([callback](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        result.success();
        if (call.method == QLatin1String("fullScreen"))
            callback(isTrue(call.arguments));
    });
    // Without an answer the state stays unknown; the next change reports it.
    channel.invokeMethod(QStringLiteral("isFullScreen"), {},
                         [callback, generation](toolkit::MethodOutcome outcome) {
                             const auto* answer = std::get_if<QVariant>(&outcome);
                             if (answer && generation == fullScreenGeneration)
                                 callback(isTrue(*answer));
                         });
}

} // namespace parvolan
