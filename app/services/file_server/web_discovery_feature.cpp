/*
 * Announces this computer over mDNS while the file server runs, looks for its peers, and serves
 * both as one JSON answer. serverStarted registers the service and begins discovery, and
 * serverStopped undoes the two. Both work on the single DeviceDiscoveryService that listDevices
 * reads when a page asks. Name, port and address come from the FileServerService at call time, so
 * each answer reflects its present state.
 */
#include "app/services/file_server/web_discovery_feature.h"

#include "app/core/log/logging_service.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/web_reply.h"

#include <QJsonArray>

namespace parvolan {

namespace {

const QString kDiscoveryServerTag = QStringLiteral("FileServerService");

} // namespace

// m_now is declared before m_discovery, so it is initialised first and copies the clock out of
// options before std::move hands options on. Swapping the two members in the class would make
// m_now read a moved-from object.
WebDiscoveryFeature::WebDiscoveryFeature(const FileServerService& server, std::unique_ptr<MdnsFacility> facility,
                                         DeviceDiscoveryOptions options)
    : m_server(server)
    , m_now(options.now)
    , m_discovery(std::make_unique<DeviceDiscoveryService>(std::move(facility), std::move(options))) {}

QList<WebRouteRow> WebDiscoveryFeature::routes() {
    // The handler captures this, so the rows must not be called once the feature is gone.
    return {{webRule(QStringLiteral("/api/discovered-devices")), [this](WebCall call) { return listDevices(call); }}};
}

void WebDiscoveryFeature::serverStarted() {
    const QString name = m_server.deviceName();
    const MdnsTxt txt{{QStringLiteral("version"), QByteArrayLiteral(PARVOLAN_VERSION)},
                      {QStringLiteral("deviceType"), QByteArrayLiteral("linux")},
                      {QStringLiteral("modelName"), name.toUtf8()}};
    // Both results are stored before they are tested, so discovery starts even when registration
    // failed. Folding the calls into the if would skip the second one.
    const bool registered = m_discovery->registerService(name, txt, m_server.port());
    const bool discovering = m_discovery->startDiscovery();
    if (registered && discovering)
        LoggingService::info(QStringLiteral("Device discovery started with name: ") + name, kDiscoveryServerTag);
    else
        LoggingService::error(QStringLiteral("Failed to start device discovery"), kDiscoveryServerTag);
}

Task<void> WebDiscoveryFeature::serverStopped() {
    m_discovery->stopDeviceDiscovery();
    m_discovery->unregisterService();
    LoggingService::info(QStringLiteral("Device discovery stopped"), kDiscoveryServerTag);
    co_return;
}

Task<void> WebDiscoveryFeature::listDevices(WebCall call) {
    // An empty m_now means the system clock. An injected clock fixes the discoveredAt value of
    // this computer's entry.
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    QJsonArray devices;
    for (const DiscoveredDevice& device : m_discovery->discoveredDevices()) {
        QJsonObject entry = device.toJson();
        // insert replaces the deviceName that toJson wrote, so the page gets the display form of
        // the name and the other fields stay as they were.
        entry.insert(QStringLiteral("deviceName"), peerDisplayName(device.deviceName));
        devices.append(entry);
    }
    // currentDevice stays JSON null unless both the address and the URL are known; a half-filled
    // entry is not sent.
    QJsonValue current = QJsonValue::Null;
    const std::optional<QString> ip = m_server.ip();
    const std::optional<QString> url = m_server.serverUrl();
    if (ip && url) {
        current = QJsonObject{{QStringLiteral("deviceName"), m_server.hostName()},
                              {QStringLiteral("ipAddress"), *ip},
                              {QStringLiteral("port"), m_server.isRunning() ? m_server.port() : DeviceDiscoveryService::kDefaultPort},
                              {QStringLiteral("url"), *url},
                              {QStringLiteral("isCurrentDevice"), true},
                              {QStringLiteral("discoveredAt"), now.toMSecsSinceEpoch()},
                              {QStringLiteral("metadata"), QJsonObject()}};
    }
    const QJsonObject body{{QStringLiteral("devices"), devices},
                           {QStringLiteral("currentDevice"), current},
                           {QStringLiteral("isDiscovering"), m_discovery->isDiscovering()}};
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

} // namespace parvolan
