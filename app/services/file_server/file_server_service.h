#pragma once

// The web file server: an HTTP server for browsers on the local network. It owns the listener,
// the access gate, the guards and the route chain; features add their rows. It stays off until
// the owner turns browser sharing on.

#include "app/core/async/task.h"
#include "app/core/http/http_server.h"
#include "app/core/memory/quiet_heap_trim.h"
#include "app/services/file_server/web_access.h"
#include "app/services/file_server/web_guards.h"
#include "app/services/file_server/web_route.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parvolan {

class SettingsStore;

// One browser seen recently.
struct BrowserInfo {
    QString id;
    QString ip;
    QString browserName;
    QString os;
    QString location;
    QDateTime connectedAt;
    WebPermission permission = WebPermission::view;

    QJsonObject toJson() const;
};

using NetworkInterfaceAddresses = QList<QPair<QString, QString>>; // (interface name, IPv4 address)

struct FileServerOptions {
    using Milliseconds = std::chrono::milliseconds;
    QHostAddress address = QHostAddress::AnyIPv4;
    quint16 port = 9999; // 0: a free port (tests)
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    // This device's IPv4 addresses by interface; empty: the system's interfaces.
    std::function<NetworkInterfaceAddresses()> interfaces;
    // The interface of the default route, or none; empty: the system's routing table.
    std::function<std::optional<QString>()> defaultRoute;
    // This device's host name; empty: the system's.
    std::function<QString()> hostName;
    // Where the gate keeps the allowed and blocked browsers; required.
    SettingsStore* store = nullptr;
    Milliseconds addressCheckPeriod{15'000};
    Milliseconds staleSweepPeriod{10'000};
    Milliseconds browserUpdateDelay{1'000};
    std::chrono::seconds staleAfter{60};
    // Once requests pause this long, the memory they freed goes back to the system through
    // `heapTrim` (empty: the allocator's own trim). Called on a pool thread.
    Milliseconds heapTrimQuiet{1'000};
    std::function<void()> heapTrim;
};

// What other parts of the program install; each is called only when set.
struct FileServerHooks {
    // The owner's answer to a browser that asks to enter; nothing: no answer (the ask expires).
    // Unset: asks wait for an answer given through `access().answer`.
    std::function<Task<std::optional<WebAccessDecision>>(WebAccessAsk)> askBrowser;
    // Storage figures of this device ("totalBytes", "freeBytes", "usedBytes", "deviceName").
    std::function<Task<std::optional<QVariantMap>>()> storageInfo;
    // The network this device is on ("networkName", "networkType": "wifi", "ethernet", "none").
    std::function<Task<std::optional<QVariantMap>>()> networkInfo;
};

class FileServerService : public QObject {
    Q_OBJECT
public:
    FileServerService(FileServerOptions options, FileServerHooks hooks, std::shared_ptr<const WebAssetLookup> assets,
                      QObject* parent = nullptr);
    ~FileServerService() override;

    // Features join before the server starts; their rows follow in the order they joined.
    void addFeature(std::shared_ptr<WebFeature> feature);

    // The address browsers use ("http://<ip>:<port>"), or nothing when the server could not start.
    Task<std::optional<QString>> startServer();
    Task<void> stopServer();
    void trimMemoryCache();

    bool isRunning() const { return m_running; }
    std::optional<QString> serverUrl() const { return m_serverUrl; }
    std::optional<QString> ip() const { return m_ip; }
    quint16 port() const;
    // This computer's host name, and the name browsers and the network are shown (the host's
    // device name once the server has learnt it).
    QString hostName() const;
    QString deviceName() const { return m_access.deviceName; }
    WebAccess& access() { return m_access; }

    int connectedBrowsersCount() const { return static_cast<int>(m_connected.size()); }
    QList<BrowserInfo> currentConnectedBrowsers() const { return m_connected.values(); }
    void disconnectBrowser(const QString& idOrIp);
    void blockBrowserPermanently(const QString& idOrIp);

    // The address to show browsers from this device's IPv4 addresses by interface: the one of
    // the default route's interface when that is a network others share, else the best by kind.
    static std::optional<QString> browserAddress(const NetworkInterfaceAddresses& interfaces,
                                                 const std::optional<QString>& defaultRoute = std::nullopt);

signals:
    void urlChanged(const std::optional<QString>& url);
    void browsersChanged(const QList<parvolan::BrowserInfo>& browsers);

private:
    Task<std::optional<QString>> startOnce();
    Task<void> handleRequest(http::Request& request, http::Response& response);
    Task<void> admitAndRoute(http::Request& request, http::Response& response, QString path,
                             std::optional<QString> clientIp, QString userAgent);
    Task<void> route(WebCall call, QString path);
    Task<void> corsHeaders(http::Request& request, http::Response& response, http::Handler next);
    Task<void> logRequests(http::Request& request, http::Response& response, http::Handler next);
    Task<void> storageInfoRoute(WebCall call);
    Task<void> apiStorageRoute(WebCall call);
    Task<void> appVersionRoute(WebCall call);
    Task<void> learnNameAndNetwork();
    Task<void> serveAsset(WebCall call, QString path);
    QList<WebRouteRow> ownRoutes();
    std::optional<QString> currentIpAddress() const;
    void refreshOwnHostNames();
    void checkAddress();
    void trackConnection(const AllowedBrowser& grant, const QString& ip, const QString& userAgent);
    void scheduleBrowserUpdate();
    void sweepStaleBrowsers();
    void dropConnected(const QList<BrowserInfo>& browsers, const QString& word);
    QList<BrowserInfo> browsersMatching(const QString& value) const;
    void askOwner(const WebAccessAsk& ask);
    QDateTime now() const;

    FileServerOptions m_options;
    FileServerHooks m_hooks;
    std::shared_ptr<const WebAssetLookup> m_assets;
    WebAccess m_access;
    std::vector<std::shared_ptr<WebFeature>> m_features;
    QList<WebRouteRow> m_rows;
    std::unique_ptr<http::Server> m_server;
    bool m_running = false;
    std::optional<QString> m_serverUrl;
    std::optional<QString> m_ip;
    bool m_networkConnected = true;
    // The network as the host last reported it.
    std::optional<QString> m_networkName;
    QString m_networkType = QStringLiteral("none");
    int m_ipFailures = 0;
    std::shared_ptr<toolkit::Completer<std::optional<QString>>> m_starting;
    // Large listings leave freed memory in the allocator; it goes back once requests pause.
    // Shared with the requests, which may outlive the server.
    std::shared_ptr<QuietHeapTrim> m_heapTrim;
    QTimer m_ipCheckTimer;
    QTimer m_staleTimer;
    QTimer m_browserUpdateTimer;
    QHash<QString, BrowserInfo> m_connected;
    QHash<QString, QDateTime> m_lastSeen;
    WebRateBuckets m_rateBuckets;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
