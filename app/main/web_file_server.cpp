/*
 * Assembles the web file server: builds the service with its options, hooks and packaged assets,
 * then appends the features one by one and gives the finished server to the caller. The order of
 * the addFeature calls carries meaning, because several features claim paths that begin with
 * "/peer-api/". Optional parts decide whether the relay, copy and sound features are added at all.
 * Small helpers adapt the packaged files, the host's places and its network facts to what the
 * features ask for.
 */
#include "app/main/web_file_server.h"
#include "app/services/web_sound/web_sound_feature.h"

#include "app/core/host/platform_channels.h"
#include "app/platform/velk_platform.h"
#include "app/services/file_server/web/web_assets.h"
#include "app/services/file_server/avahi_mdns.h"
#include "app/services/file_server/notice_socket/web_notice_socket_feature.h"
#include "app/services/file_server/peer_api/web_peer_api.h"
#include "app/services/file_server/peer_copy/web_peer_copy_feature.h"
#include "app/services/file_server/relay/web_relay_feature.h"
#include "app/services/hub/device_hub.h"
#include "app/services/transfers/private_temp.h"
#include "app/services/file_server/web_app_feature.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/file_server/web_discovery_feature.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_file_ops_feature.h"
#include "app/services/file_server/web_files_feature.h"
#include "app/services/file_server/web_folders_feature.h"
#include "app/services/file_server/web_pages_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_phone_feature.h"
#include "app/services/file_server/web_thumbnails_feature.h"
#include "app/services/file_server/web_uploads_feature.h"

namespace parvolan {

namespace {

// The server's view of the packaged browser files: scripts, styles, fonts and the logo.
class PackagedAssets : public WebAssetLookup {
public:
    std::optional<ServedAsset> find(const QString& path) const override {
        // The logo has an accessor of its own, so "/logo" is answered whether or not the general
        // lookup knows that path.
        if (path == QLatin1String("/logo")) {
            const WebAsset logo = WebAssets::logo();
            return ServedAsset{logo.contentType, logo.bytes};
        }
        const std::optional<WebAsset> packaged = WebAssets::find(path);
        if (!packaged)
            return std::nullopt;
        return ServedAsset{packaged->contentType, packaged->bytes};
    }
};

// The method name is taken by value, so the coroutine keeps its own copy while the host answers.
Task<std::optional<QVariantMap>> hostMap(QString method) {
    const QVariant answer = co_await callOrUnavailable(QStringLiteral("parvolan_background_service"), method);
    // The type must be exactly a string-keyed map. An invalid or differently typed answer gives
    // nothing, so a caller can tell it from a map that is merely empty.
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return answer.toMap();
}

QList<WebPeerPlace> standardPlaces() {
    QList<WebPeerPlace> places;
    for (const VelkPlace& place : VelkPlatform::host().places())
        places.append({place.name, place.path});
    return places;
}

// The preview route's answer for the browser application, while the preview feature lasts.
Task<void> previewOf(std::weak_ptr<WebThumbnailsFeature> feature, WebCall call, QString path) {
    // The shared pointer stays in the coroutine frame, so the feature cannot be destroyed while
    // answerFile is suspended.
    const std::shared_ptr<WebThumbnailsFeature> previews = feature.lock();
    if (!previews) {
        co_await sendWebText(*call.response, 404, "Not found");
        co_return;
    }
    co_await previews->answerFile(call, path);
}

} // namespace

Task<std::optional<QVariantMap>> hostNetworkInfo() {
    std::optional<QVariantMap> facts = co_await hostMap(QStringLiteral("getNetworkInfo"));
    co_return facts;
}

// thumbnails and previews must be set: both are dereferenced unconditionally, while the other raw
// pointers are tested or passed on as they are. parts is gone when this returns, so what the
// features need is moved or copied out of it.
std::unique_ptr<FileServerService> makeWebFileServer(FileServerOptions options, FileServerHooks hooks,
                                                     WebFileServerParts parts) {
    auto server = std::make_unique<FileServerService>(std::move(options), std::move(hooks),
                                                      std::make_shared<PackagedAssets>());
    server->addFeature(std::make_shared<WebAppFeature>());
    server->addFeature(std::make_shared<WebPagesFeature>());
    server->addFeature(std::make_shared<WebFilesFeature>());
    server->addFeature(std::make_shared<WebFoldersFeature>());
    server->addFeature(std::make_shared<WebPhoneFeature>());
    server->addFeature(std::make_shared<WebDownloadFeature>(std::move(parts.archives)));
    server->addFeature(std::make_shared<WebFileOpsFeature>());
    const auto thumbnails = std::make_shared<WebThumbnailsFeature>(*parts.thumbnails, *parts.previews);
    server->addFeature(thumbnails);
    server->addFeature(std::make_shared<WebUploadsFeature>(std::move(parts.uploads)));
    // This feature is handed the service itself, which sits on the heap behind the unique pointer,
    // so its address still holds after the pointer is returned.
    server->addFeature(std::make_shared<WebDiscoveryFeature>(*server, std::make_unique<AvahiMdns>()));
    server->addFeature(parts.desktopCommands ? parts.desktopCommands : std::make_shared<WebDesktopCommandsFeature>());
    // Before the device relay and this computer's own "/peer-api/" files, whose paths hold its own.
    server->addFeature(std::make_shared<WebNoticeSocketFeature>(server->access(), std::move(parts.browserNotices)));
    if (parts.hub) {
        // The pointer is copied because the storage lambda outlives parts. The hub itself must
        // stay alive as long as that lambda can be called.
        DeviceHub* const hub = parts.hub;
        WebRelayOptions relay;
        relay.tempRoot = [] { return PrivateTemp::cacheFolder(); };
        relay.storage = [hub]() -> Task<std::optional<QVariantMap>> {
            // The hook is looked up when storage is asked for, not at assembly, and the local copy
            // keeps the callable alive across the await.
            const auto read = hub->hooks().storageInfo;
            if (!read)
                co_return std::nullopt;
            std::optional<QVariantMap> facts = co_await read();
            co_return facts;
        };
        server->addFeature(std::make_shared<WebRelayFeature>(std::make_shared<WebRelayApi>(*hub, std::move(relay))));
    }
    // Sends without a hub add nothing, as the copy feature needs both. transfers is not tested
    // here and may be passed on as null.
    if (parts.hub && parts.sends) {
        WebPeerCopyOptions copies;
        copies.transfers = parts.transfers;
        server->addFeature(
            std::make_shared<WebPeerCopyFeature>(std::make_shared<WebPeerCopy>(*parts.hub, *parts.sends, copies)));
    }
    // Before the browser application's own "/peer-api/" rows.
    if (parts.browserSound)
        server->addFeature(std::make_shared<WebSoundFeature>(parts.browserSound));
    // After the device relay: its paths begin with "/peer-api/" too.
    WebPeerApiOptions ownFiles;
    ownFiles.storage = parts.storage;
    ownFiles.changed = parts.filesChanged;
    // The function is passed, not its result, so the host's places are read when they are asked
    // for.
    ownFiles.places = standardPlaces;
    // A weak handle lets previewOf answer 404 once the previews feature is gone, instead of this
    // route prolonging its life.
    const std::weak_ptr<WebThumbnailsFeature> previews = thumbnails;
    ownFiles.thumbnail = [previews](WebCall call, QString path) { return previewOf(previews, call, std::move(path)); };
    ownFiles.cast = parts.cast;
    ownFiles.contentSearch = parts.contentSearch;
    server->addFeature(std::make_shared<WebPeerApi>(std::move(ownFiles)));
    return server;
}

} // namespace parvolan
