#pragma once

// Browsers allowed on this computer open the files of the devices connected to it over the peer
// link: "/peer-api/d/<device id>/…" answers the same requests and shapes as this computer's own
// "/peer-api/…", each one carried to the device by its peer client on behalf of the browser
// (which the device may ask its owner about), and "/peer-api/devices" lists those devices.

#include "app/core/async/task.h"
#include "app/services/file_server/web_route.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class DeviceHub;
class SecurePeerClient;
class WebRelayReads;

// A connected device a browser can open through this computer; made afresh for every request.
struct WebRelayTarget {
    QString id; // the device id its client reports: 32 lower-case hexadecimal characters
    QString name;
    std::optional<QString> platform;
    bool online = false;
    bool relay = false; // the device serves relayed browsers
    std::shared_ptr<SecurePeerClient> client;
};

// The browser on whose behalf this computer acts.
struct WebRelayMarker {
    QString id;
    QString name;
    // "<id>;<name>", each percent-encoded, as the device reads it.
    QString header() const;
    static WebRelayMarker of(const std::optional<AllowedBrowser>& browser);
};

struct WebRelayOptions {
    // Where a relayed upload is staged (this user's private temporary folder); called in a worker.
    std::function<QString()> tempRoot;
    // This computer's storage figures, for the room its staging needs; empty: not checked.
    std::function<Task<std::optional<QVariantMap>>()> storage;
    // A browser's upload body that stays silent this long fails.
    std::chrono::milliseconds bodySilence{60'000};
};

class WebRelayApi {
public:
    WebRelayApi(DeviceHub& hub, WebRelayOptions options);

    static bool handles(const QString& path);
    // The relayed changes that need edit access and the change guards.
    static bool isChange(const QString& path);

    QList<WebRelayTarget> connected() const;
    Task<void> handle(WebCall call, QString path);
    // Ends the file reads running for the browser `id`: its access here was taken back.
    void stopReadsOf(const QString& id);

private:
    struct Relayed;
    Task<void> devices(WebCall call);
    Task<void> relay(WebCall call, QString id, QString subPath);
    static Task<void> route(std::shared_ptr<Relayed> relayed);
    static Task<void> hello(std::shared_ptr<Relayed> relayed);
    static Task<void> file(std::shared_ptr<Relayed> relayed);
    static Task<void> upload(std::shared_ptr<Relayed> relayed);

    DeviceHub& m_hub;
    WebRelayOptions m_options;
    std::shared_ptr<WebRelayReads> m_reads;
};

} // namespace parvolan
