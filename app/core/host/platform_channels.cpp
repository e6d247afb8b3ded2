#include "app/core/host/platform_channels.h"
#include "app/core/async/task.h"

#include "app/core/log/logging_service.h"

#include <QCoreApplication>

#include <atomic>

namespace parvolan {

namespace {

// Borrowed pointers: replacing one deletes nothing, and being atomic protects the pointer, not the
// lifetime of the object behind it.
std::atomic<toolkit::BinaryMessenger*> installedMessenger{nullptr};
std::atomic<toolkit::TextureRegistry*> installedTextures{nullptr};
std::atomic<toolkit::CaptureTap*> installedCaptureTap{nullptr};

// Stands in for the host while none is installed: every message finds no handler. The answer
// comes later through the event loop, as a real host's would, so callers see one behaviour.
class NoHost : public toolkit::BinaryMessenger {
public:
    void send(const QString&, const QByteArray&, toolkit::BinaryReply reply) override {
        if (!reply)
            return;
        // The queued call runs the reply on the application object's thread. Without an
        // application there is no such queue, so the reply runs before send() returns.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [reply = std::move(reply)] { reply(QByteArray()); }, Qt::QueuedConnection);
        else
            reply(QByteArray());
    }
    void setMessageHandler(const QString&, toolkit::BinaryMessageHandler) override {}
};

NoHost& noHost() {
    static NoHost instance;
    return instance;
}

} // namespace

void PlatformChannels::install(toolkit::BinaryMessenger* messenger) {
    installedMessenger = messenger;
}

void PlatformChannels::installTextures(toolkit::TextureRegistry* textures) { installedTextures = textures; }

toolkit::TextureRegistry* PlatformChannels::textures() { return installedTextures.load(); }

void PlatformChannels::installCaptureTap(toolkit::CaptureTap* tap) { installedCaptureTap = tap; }

toolkit::CaptureTap* PlatformChannels::captureTap() { return installedCaptureTap.load(); }

toolkit::BinaryMessenger* PlatformChannels::messenger() {
    return installedMessenger.load();
}

toolkit::MethodChannel PlatformChannels::method(const QString& name) {
    // Loaded once, so the null test and the dereference see the same pointer even if install()
    // runs between them.
    toolkit::BinaryMessenger* messenger = installedMessenger.load();
    return toolkit::MethodChannel(messenger ? *messenger : noHost(), name);
}

Task<QVariant> callOrUnavailable(QString channel, QString method, QVariant arguments, QVariant unavailable) {
    try {
        // Exceptions other than the two caught below still reach the awaiting caller.
        co_return co_await PlatformChannels::method(channel).call(method, arguments);
    } catch (const toolkit::MissingPluginException& e) {
        LoggingService::debug(QStringLiteral("%1 unavailable: %2").arg(method, QString::fromUtf8(e.what())),
                              QStringLiteral("PlatformChannels"));
    } catch (const toolkit::PlatformException& e) {
        LoggingService::debug(QStringLiteral("%1 failed: %2").arg(method, QString::fromUtf8(e.what())),
                              QStringLiteral("PlatformChannels"));
    }
    co_return unavailable;
}

} // namespace parvolan
