/*
 * Turns a browser session code into a link between that browser and this computer's sharing. The
 * handler builds the website's address from the settings, then a coroutine reads the network name,
 * gives the link service callbacks into the file server and turns its result into an outcome. The
 * server is held weakly, while the settings must outlive the handler.
 */
#include "app/main/browser_link_wiring.h"

#include "app/core/store/web_host.h"
#include "app/main/web_file_server.h"
#include "app/services/file_server/browser_link/browser_link_service.h"
#include "app/services/file_server/file_server_service.h"

#include <QPointer>
#include <QUrl>

namespace parvolan {

namespace {

Task<VelkConnectOutcome> linkBrowser(QPointer<FileServerService> server, QUrl website, BrowserSessionCode code,
                                     VelkConnectDispatcher::StatusCallback onStatus) {
    // With the server gone, the owner gets the same failure as when sharing is off.
    if (!server)
        co_return VelkConnectOutcome::failed(
            BrowserLinkService::failureText(BrowserLinkFailure::sharingOff, website.host()));
    std::optional<QString> networkName;
    const std::optional<QVariantMap> network = co_await hostNetworkInfo();
    // Anything but a string leaves the name unset; toString on a missing value would give an empty
    // name instead.
    if (network && network->value(QStringLiteral("networkName")).typeId() == QMetaType::QString)
        networkName = network->value(QStringLiteral("networkName")).toString();

    BrowserLinkSharing sharing;
    // A coroutine lambda reads its captures through the closure, which `sharing` holds in this
    // frame until linkWithHost has finished.
    sharing.startSharing = [server]() -> Task<std::optional<QString>> {
        if (!server)
            co_return std::nullopt;
        std::optional<QString> url = co_await server->startServer();
        co_return url;
    };
    sharing.preApprove = [server](QString ticket) {
        if (server)
            server->access().preApprove(ticket);
    };
    sharing.deviceName = [server] { return server ? server->deviceName() : QString(); };
    // Staying awake while sharing runs follows the server itself (see the keep-awake wiring).
    BrowserLinkRequest request{{}, code.session, code.key, networkName};
    const BrowserLinkService service(website);
    const auto progress = [onStatus](QString step) {
        if (onStatus)
            onStatus(step);
    };
    const BrowserLinkResult result = co_await service.linkWithHost(sharing, request, progress);
    if (const auto* failed = std::get_if<BrowserLinkFailed>(&result))
        co_return VelkConnectOutcome::failed(failed->message);
    co_return VelkConnectOutcome::done(QStringLiteral("The browser is connected"));
}

} // namespace

VelkConnectDispatcher::BrowserHandler browserLinkHandler(FileServerService& server, SettingsStore& settings) {
    const QPointer<FileServerService> web(&server);
    SettingsStore* const store = &settings;
    return [web, store](QObject*, BrowserSessionCode code, VelkConnectDispatcher::StatusCallback onStatus) {
        // The host is asked for anew with each code, not fixed when the handler is made.
        const QUrl website(QStringLiteral("https://") + parvolanWebHost(*store));
        return linkBrowser(web, website, std::move(code), std::move(onStatus));
    };
}

} // namespace parvolan
