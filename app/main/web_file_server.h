#pragma once

#include "app/services/file_server/peer_api/web_peer_api.h"

// The web file server as the program runs it: every feature in its place in the route chain,
// the packaged pages, and this computer's name, storage and network from the host. The program
// and the browser test's stand-alone server both build it here, so they serve the same routes.

#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/web_archives.h"
#include "app/services/file_server/web_uploads.h"

#include <memory>

namespace parvolan {

class WebSoundTaker;
class BrowserNoticeTaker;

class CastService;
class DeviceHub;
class DeviceSends;
class FilePreviewService;
class TransferCenter;
class Thumbnails;
class WebDesktopCommandsFeature;

struct WebFileServerParts {
    Thumbnails* thumbnails = nullptr;
    FilePreviewService* previews = nullptr;
    std::shared_ptr<WebUploads> uploads;
    WebArchivesOptions archives;
    // The connected devices browsers open through this computer; none: no device relay.
    DeviceHub* hub = nullptr;
    // With the hub: browsers copy this computer's files to paired devices through these.
    DeviceSends* sends = nullptr;
    TransferCenter* transfers = nullptr;
    // This computer's storage figures and the note that its files changed, for "/peer-api/".
    std::function<Task<std::optional<QVariantMap>>()> storage;
    std::function<void()> filesChanged;
    // Casting this computer's files from the browser application; none: not offered.
    CastService* cast = nullptr;
    // The browser desktops' command queue, when the program lists them elsewhere too; none: its own.
    std::shared_ptr<WebDesktopCommandsFeature> desktopCommands;
    // Browsers' searches by names and what files hold; unset: by names only.
    decltype(WebPeerApiOptions::contentSearch) contentSearch;
    // Who takes the sound sockets of browser pages; none: no sound socket row.
    std::shared_ptr<const WebSoundTaker> browserSound;
    // Who takes the notice sockets of browsers let in with edit rights; none: they are refused.
    std::shared_ptr<const BrowserNoticeTaker> browserNotices;
};

std::unique_ptr<FileServerService> makeWebFileServer(FileServerOptions options, FileServerHooks hooks,
                                                     WebFileServerParts parts);

// The host's network ("getNetworkInfo"); nothing when the host does not offer it. Its storage
// figures are read through the run's one `StorageFigures`.
Task<std::optional<QVariantMap>> hostNetworkInfo();

} // namespace parvolan
