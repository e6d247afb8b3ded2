/*
 * Runs the HTTP server that browsers on the local network talk to and keeps its advertised URL in
 * step with the computer's address. Starting loads the access gate, opens the listener, picks an
 * address and then tells the features. A request goes to the access gate, then to browser
 * tracking, the cross-origin check and the first matching row of m_rows, where rows of added
 * features stand before the service's own. Timers check the address again, drop browsers that fell
 * silent and merge bursts of browser-list changes. Overlapping starts share one attempt through
 * m_starting.
 */
#include "app/services/file_server/file_server_service.h"

#include "app/core/async/detached.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/core/net/local_addresses.h"
#include "app/core/net/local_interfaces.h"
#include "app/services/file_server/web_pages_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"
#include "app/services/files/local_files_service.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonObject>

namespace parvolan {

namespace {

const QString kFileServerServiceTag = QStringLiteral("FileServerService");
const QString kOwnerKey = QStringLiteral("parvolan.web.owner");

NetworkInterfaceAddresses systemInterfaces() {
    NetworkInterfaceAddresses out;
    // Loopback addresses are left out because no other machine can reach this one through them.
    const net::InterfaceFilter browsersReach{
        .upOnly = true, .noLoopbackInterface = true, .noLoopbackAddress = true, .noLinkLocal = true};
    for (const net::InterfaceAddress& local : net::localIpv4Addresses(browsersReach))
        out.append({local.interface, local.address.toString()});
    return out;
}

// A copy to co_return: the task's promise moves from an lvalue it is handed, which would empty
// the member itself.
std::optional<QString> copyOf(const std::optional<QString>& value) {
    return value;
}

using ServerHostFactsHook = std::function<Task<std::optional<QVariantMap>>()>;

// What a host hook answers; nothing when the hook is not installed.
Task<std::optional<QVariantMap>> serverHostFacts(const ServerHostFactsHook* installed) {
    // Copied into this coroutine, so the hook's closure lives until its answer is in, even if the
    // service that holds the member goes meanwhile.
    const ServerHostFactsHook hook = *installed;
    if (!hook)
        co_return std::nullopt;
    std::optional<QVariantMap> facts = co_await hook();
    co_return facts;
}

QString serverStringOr(const QVariantMap& map, const QString& key, const QString& fallback) {
    const QVariant value = map.value(key);
    // The fallback covers a missing value and one of another type; an empty string is a string and
    // is returned as it is.
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

// Runs a request as a piece of the burst of work after which the heap is trimmed. The server,
// and the trim with it, may go while the request still runs.
Task<void> trimmedAfter(std::weak_ptr<QuietHeapTrim> trim, http::Request& request, http::Response& response,
                        http::Handler next) {
    // Locked for the moment only. Holding it across the request would keep the trim alive after
    // the server has let go of it.
    if (const std::shared_ptr<QuietHeapTrim> held = trim.lock())
        held->begin();
    // Kept and thrown again at the end, so that end is also called for a request that fails;
    // otherwise the burst would never count as finished.
    std::exception_ptr failure;
    try {
        co_await next(request, response);
    } catch (...) {
        failure = std::current_exception();
    }
    if (const std::shared_ptr<QuietHeapTrim> held = trim.lock())
        held->end();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QJsonObject BrowserInfo::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("ip"), ip},
            {QStringLiteral("browserName"), browserName},
            {QStringLiteral("os"), os},
            {QStringLiteral("location"), location},
            {QStringLiteral("connectedAt"), connectedAt.toMSecsSinceEpoch()},
            {QStringLiteral("permission"), webPermissionText(permission)}};
}

FileServerService::FileServerService(FileServerOptions options, FileServerHooks hooks,
                                     std::shared_ptr<const WebAssetLookup> assets, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_hooks(std::move(hooks))
    , m_assets(std::move(assets))
    , m_access({&webguard::needsEdit, m_options.now, m_options.store}, this)
    , m_heapTrim(std::make_shared<QuietHeapTrim>(m_options.heapTrimQuiet, m_options.heapTrim)) {
    // The timers are only set up here. The address and stale timers start with the server, the
    // update timer with the first change to the browser list.
    m_ipCheckTimer.setInterval(m_options.addressCheckPeriod);
    connect(&m_ipCheckTimer, &QTimer::timeout, this, &FileServerService::checkAddress);
    m_staleTimer.setInterval(m_options.staleSweepPeriod);
    connect(&m_staleTimer, &QTimer::timeout, this, &FileServerService::sweepStaleBrowsers);
    m_browserUpdateTimer.setSingleShot(true);
    m_browserUpdateTimer.setInterval(m_options.browserUpdateDelay);
    connect(&m_browserUpdateTimer, &QTimer::timeout, this, [this] { emit browsersChanged(m_connected.values()); });
    connect(&m_access, &WebAccess::asked, this, &FileServerService::askOwner);
    // addFeature relies on these rows being the tail of the list from the start.
    m_rows = ownRoutes();
}

// The flag is cleared first: a question to the owner that is still open checks it and then leaves
// the service alone.
FileServerService::~FileServerService() {
    *m_alive = false;
    if (m_server)
        m_server->stop(true);
}

QDateTime FileServerService::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

void FileServerService::addFeature(std::shared_ptr<WebFeature> feature) {
    // The service's own rows close the chain, so a feature's rows come before them.
    const QList<WebRouteRow> own = ownRoutes();
    // Takes the service's rows off the end and puts them back after the feature's. With 7 own
    // rows, a feature with 3 gives 10 rows and one with 2 more gives 12, the own ones last each
    // time. As routing takes the first match, an earlier feature wins over a later one, and both
    // win over the service.
    m_rows.remove(m_rows.size() - own.size(), own.size());
    m_rows += feature->routes();
    m_rows += own;
    m_features.push_back(std::move(feature));
}

quint16 FileServerService::port() const {
    // While a server exists its own port is used, so URLs and origin checks name the port that is
    // really bound.
    return m_server ? m_server->serverPort() : m_options.port;
}

QString FileServerService::hostName() const {
    return m_options.hostName ? m_options.hostName() : QHostInfo::localHostName();
}

// The owner answers through the hook; the answer applies only while the ask is still pending.
void FileServerService::askOwner(const WebAccessAsk& ask) {
    // Without the hook nobody is asked, and this service never answers the ask.
    if (!m_hooks.askBrowser)
        return;
    // Asked from the next turn of the loop: the gate is still in the middle of the request
    // that made the ask, and an answer at once would change its tables under it.
    QMetaObject::invokeMethod(
        this,
        [this, ask] {
            // The coroutine's values come as parameters, not captures: parameters are copied into
            // its frame, while captures would die with this temporary lambda at the first
            // suspension.
            startDetached(
                [](FileServerService* self, std::shared_ptr<bool> alive, WebAccessAsk shown) -> Task<void> {
                    const auto hook = self->m_hooks.askBrowser;
                    const std::optional<WebAccessDecision> decision = co_await hook(shown);
                    // The flag is checked before the service is touched, as the owner may take
                    // long enough for the service to be gone. No decision leaves the ask as it is.
                    if (*alive && decision)
                        self->m_access.answer(shown.id, *decision);
                }(this, m_alive, ask),
                kFileServerServiceTag);
        },
        Qt::QueuedConnection);
}

// Gives the URL, or nothing when the server did not start; a standard exception from the attempt
// is logged and becomes nothing too. A call while the server runs returns the present URL, and one
// during a start waits for that start, so only one listener is opened.
Task<std::optional<QString>> FileServerService::startServer() {
    if (m_running)
        co_return copyOf(m_serverUrl);
    if (m_starting) {
        // A copy of the pointer, because the member is reset before the completer is completed.
        const auto starting = m_starting;
        const std::optional<QString> shared = co_await *starting;
        co_return shared;
    }
    auto starting = std::make_shared<toolkit::Completer<std::optional<QString>>>();
    m_starting = starting;
    std::optional<QString> url;
    try {
        url = co_await startOnce();
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error starting server"), kFileServerServiceTag, e);
        m_running = false;
    }
    // Reset before the waiting callers resume, so a start that one of them asks for in turn is a
    // new attempt and not a wait on this finished one.
    m_starting.reset();
    starting->complete(url);
    co_return url;
}

Task<std::optional<QString>> FileServerService::startOnce() {
    if (m_running)
        co_return copyOf(m_serverUrl);
    LoggingService::info(QStringLiteral("Starting HTTP server..."), kFileServerServiceTag);
    // Awaited before the listener opens, so no request is judged by a gate that has not finished
    // loading.
    co_await m_access.load();
    http::ServerOptions serverOptions;
    serverOptions.address = m_options.address;
    serverOptions.port = m_options.port;
    serverOptions.serverHeader = "Parvolan/1.0";
    // A browser opens a new connection whenever it needs one; an idle one that kept its slot
    // for long would let a few machines hold every slot with connections that do nothing.
    serverOptions.idleTimeout = std::chrono::seconds(45);
    auto server = std::make_unique<http::Server>(
        serverOptions, [this](http::Request& request, http::Response& response) { return handleRequest(request, response); });
    server->use([this](http::Request& request, http::Response& response, http::Handler next) {
        return corsHeaders(request, response, std::move(next));
    });
    server->use([this](http::Request& request, http::Response& response, http::Handler next) {
        return logRequests(request, response, std::move(next));
    });
    // The step holds the trim only weakly, so a request that outlasts the service does not keep it
    // alive.
    server->use([trim = std::weak_ptr<QuietHeapTrim>(m_heapTrim)](http::Request& request, http::Response& response,
                                                                     http::Handler next) {
        return trimmedAfter(trim, request, response, std::move(next));
    });
    QString error;
    // The server is still a local here, so a failed start leaves no trace in the members.
    if (!server->start(&error)) {
        LoggingService::error(
            QStringLiteral("Failed to start server on port %1: %2").arg(m_options.port).arg(error),
            kFileServerServiceTag);
        co_return std::nullopt;
    }
    m_server = std::move(server);
    // The address is chosen only once the listener runs. Without one there is no URL to give out,
    // so the listener is stopped and released again.
    const std::optional<QString> address = currentIpAddress();
    if (!address) {
        LoggingService::error(QStringLiteral("No valid IP address found"), kFileServerServiceTag);
        m_server->stop(true);
        m_server.reset();
        co_return std::nullopt;
    }
    m_ip = address;
    m_serverUrl = QStringLiteral("http://%1:%2").arg(*address).arg(port());
    refreshOwnHostNames();
    // Set before the URL is announced, so whoever reacts to the signal by calling startServer gets
    // the URL and not a second start.
    m_running = true;
    m_ipFailures = 0;
    m_ipCheckTimer.start();
    m_staleTimer.start();
    m_networkConnected = true;
    LoggingService::info(QStringLiteral("Server started successfully at ") + *m_serverUrl,
                         kFileServerServiceTag);
    emit urlChanged(m_serverUrl);
    co_await learnNameAndNetwork();
    // The server may have been stopped while the host was asked for its name. The features are
    // then not told of a start, and the URL returned below is already empty.
    if (m_running) {
        for (const auto& feature : m_features)
            feature->serverStarted();
    }
    co_return copyOf(m_serverUrl);
}

// The name browsers see for this computer (the waiting page, the storage box): the host's
// device name, else the machine's host name; and the network the host reports.
Task<void> FileServerService::learnNameAndNetwork() {
    QString name = hostName();
    std::optional<QVariantMap> storage;
    std::optional<QVariantMap> network;
    // One try covers both questions: if the storage hook throws, the network hook is not asked.
    // The host name then stands, and so does whatever network name was known before.
    try {
        storage = co_await serverHostFacts(&m_hooks.storageInfo);
        network = co_await serverHostFacts(&m_hooks.networkInfo);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Failed to get device name, using hostname"), kFileServerServiceTag, e);
    }
    if (storage && storage->value(QStringLiteral("deviceName")).typeId() == QMetaType::QString)
        name = storage->value(QStringLiteral("deviceName")).toString();
    m_access.deviceName = name;
    if (network) {
        // Kept for the storage box and for the location shown for a browser; these values change
        // only at the next start.
        m_networkName = serverStringOr(*network, QStringLiteral("networkName"), QStringLiteral("WiFi"));
        m_networkType = serverStringOr(*network, QStringLiteral("networkType"), QStringLiteral("none"));
        LoggingService::info(QStringLiteral("Updated network info cache: %1 (%2)").arg(*m_networkName, m_networkType),
                             kFileServerServiceTag);
    }
}

Task<void> FileServerService::stopServer() {
    // Caches are trimmed on every call, even when no server runs and the rest is skipped.
    trimMemoryCache();
    if (!m_running || !m_server)
        co_return;
    LoggingService::info(QStringLiteral("Stopping server..."), kFileServerServiceTag);
    // The timers stop before the tables are cleared, so no delayed update follows the empty list
    // announced below.
    m_ipCheckTimer.stop();
    m_staleTimer.stop();
    m_browserUpdateTimer.stop();
    m_connected.clear();
    m_lastSeen.clear();
    m_access.clearPending();
    emit browsersChanged({});
    // The listener goes before the features are told, so they are not handed new connections while
    // they wind down.
    m_server->stop(true);
    m_server.reset();
    for (const auto& feature : m_features) {
        // The copy keeps the feature alive across the wait.
        const std::shared_ptr<WebFeature> stopping = feature;
        co_await stopping->serverStopped();
    }
    m_running = false;
    m_serverUrl.reset();
    m_ip.reset();
    // An empty URL tells listeners that sharing is over.
    emit urlChanged(std::nullopt);
    LoggingService::info(QStringLiteral("Server stopped successfully"), kFileServerServiceTag);
}

void FileServerService::trimMemoryCache() {
    for (const auto& feature : m_features)
        feature->trimMemory();
}

std::optional<QString> FileServerService::currentIpAddress() const {
    // The options can replace both the interface list and the default route; otherwise the system
    // is asked.
    const NetworkInterfaceAddresses interfaces = m_options.interfaces ? m_options.interfaces() : systemInterfaces();
    const std::optional<QString> route = m_options.defaultRoute ? m_options.defaultRoute() : net::defaultRouteInterface();
    const auto chosen = browserAddress(interfaces, route);
    if (!chosen)
        LoggingService::warning(QStringLiteral("No valid IP address found"), kFileServerServiceTag);
    return chosen;
}

// Works only on its arguments. It first tries the interface of the default route, then falls back
// to a ranking by kind of interface; nothing comes out when no address is usable.
std::optional<QString> FileServerService::browserAddress(const NetworkInterfaceAddresses& interfaces,
                                                         const std::optional<QString>& defaultRoute) {
    using Kind = net::InterfaceKind;
    const auto usable = [](const QString& address) {
        const net::AddressScope scope = net::addressScope(QHostAddress(address));
        return scope != net::AddressScope::loopback && scope != net::AddressScope::linkLocal;
    };
    // The default route leads to the network the others are on, unless it is a tunnel, a
    // phone's mobile link or a virtual one.
    if (defaultRoute) {
        for (const auto& [name, address] : interfaces) {
            // The interface of the default route can have several addresses, so the loop goes on
            // past one that cannot be used.
            if (name != *defaultRoute || !usable(address))
                continue;
            const Kind kind = net::interfaceKind(name, address);
            // A default route through a tunnel, as with a VPN, is passed over here, but its
            // address can still be chosen as the last resort below.
            if (kind != Kind::mobile && kind != Kind::tunnel && kind != Kind::virtualLink)
                return address;
        }
    }
    // One candidate for each kind. For tunnels and other links the first address found stays; for
    // Ethernet, hotspot and mobile the last one does.
    std::optional<QString> wifi, ethernet, hotspot, mobileIp, other, vpnIp;
    for (const auto& [name, address] : interfaces) {
        if (!usable(address))
            continue;
        switch (net::interfaceKind(name, address)) {
        case Kind::virtualLink:
            break; // reaches no other device
        case Kind::mobile:
            mobileIp = address;
            break;
        case Kind::tunnel:
            if (!vpnIp)
                vpnIp = address;
            break;
        case Kind::hotspot:
            hotspot = address;
            break;
        case Kind::wifi:
            // The first Wi-Fi address stands unless a later one belongs to wlan0, which replaces
            // it.
            if (!wifi || name.toLower() == u"wlan0")
                wifi = address;
            break;
        case Kind::ethernet:
            ethernet = address;
            break;
        case Kind::other:
            if (!other)
                other = address;
            break;
        }
    }
    for (const auto& pick : {wifi, ethernet, hotspot, mobileIp, other, vpnIp}) {
        if (pick)
            return pick;
    }
    return std::nullopt;
}

void FileServerService::refreshOwnHostNames() {
    const QString name = hostName().trimmed().toLower();
    // Lower case and trimmed, and an empty set rather than a set holding an empty name. It is
    // renewed at every address check, so a changed host name is picked up while the server runs.
    m_access.ownHostNames = name.isEmpty() ? QSet<QString>() : QSet<QString>{name};
}

// Compares the present address with the one last announced. There are three outcomes: no address,
// a new address, or the same one, which may have come back after a loss.
void FileServerService::checkAddress() {
    if (!m_running)
        return;
    const std::optional<QString> fresh = currentIpAddress();
    refreshOwnHostNames();
    if (fresh != m_ip) {
        if (!fresh) {
            // One or two failed checks are passed over as a brief drop. From the third in a row
            // the URL is withdrawn, but the old address and URL are kept in the members for the
            // case that the same address returns.
            if (++m_ipFailures >= 3) {
                LoggingService::warning(
                    QStringLiteral("Network connection lost after %1 failures").arg(m_ipFailures),
                    kFileServerServiceTag);
                m_networkConnected = false;
                emit urlChanged(std::nullopt);
            }
            return;
        }
        m_ipFailures = 0;
        LoggingService::info(
            QStringLiteral("IP address changed from %1 to %2").arg(m_ip.value_or(QString()), *fresh),
            kFileServerServiceTag);
        // The listener is not restarted; only the URL that is given out changes.
        m_ip = fresh;
        m_serverUrl = QStringLiteral("http://%1:%2").arg(*fresh).arg(port());
        m_networkConnected = true;
        emit urlChanged(m_serverUrl);
        return;
    }
    // The same address is back after a loss. Listeners were last told there was no URL, so the
    // unchanged one is announced again.
    if (fresh && !m_networkConnected) {
        LoggingService::info(QStringLiteral("Network reconnected with IP: ") + *fresh, kFileServerServiceTag);
        m_networkConnected = true;
        emit urlChanged(m_serverUrl);
    }
    // Any good check clears the count, so only failures in a row add up.
    m_ipFailures = 0;
}

Task<void> FileServerService::corsHeaders(http::Request& request, http::Response& response, http::Handler next) {
    const QString origin = QString::fromLatin1(request.header("origin"));
    // The request's own origin is echoed, and only when it is allowed. Without this header a
    // browser keeps the answer from a page of another origin.
    if (webguard::originAllowed(origin, m_serverUrl.value_or(QString()), port()))
        response.setHeader("Access-Control-Allow-Origin", origin.toLatin1());
    // Tells caches that the answer depends on the Origin header, so one made for one origin is not
    // reused for another.
    response.setHeader("Vary", "Origin");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization");
    // A preflight is answered here and goes no further, so it reaches neither the access gate nor
    // a route. Browsers may remember the answer for 86400 seconds, which is one day.
    if (request.method() == "OPTIONS") {
        response.setHeader("Access-Control-Max-Age", "86400");
        response.setStatus(200);
        co_await response.end();
        co_return;
    }
    co_await next(request, response);
}

Task<void> FileServerService::logRequests(http::Request& request, http::Response& response, http::Handler next) {
    QElapsedTimer watch;
    watch.start();
    // Logged after the request is done, since the time and status are known only then. A request
    // that throws past this point gets no line.
    co_await next(request, response);
    if (request.path() == u"/storage-info")
        co_return; // every open page polls it
    // The widths line up the log: 12 ms is padded on the left to six places, and the method on the
    // right to seven.
    LoggingService::info(QStringLiteral("%1ms %2 [%3] %4")
                             .arg(watch.elapsed(), 6)
                             .arg(QString::fromLatin1(request.method()), -7)
                             .arg(response.status())
                             .arg(request.path()),
                         kFileServerServiceTag);
}

Task<void> FileServerService::handleRequest(http::Request& request, http::Response& response) {
    QString path = request.path();
    // Requests of the desktop page share the ordinary routes: "/desktop/api/storage" becomes
    // "/api/storage", as the 8 characters of "/desktop" are cut and the next slash stays. Its
    // scripts, styles and fonts keep their full path. The access gate, the cross-origin check and
    // routing all get this same shortened path.
    if (path.startsWith(u"/desktop/") && !path.startsWith(u"/desktop/js/") && !path.startsWith(u"/desktop/css/") &&
        !path.startsWith(u"/desktop/fonts/"))
        path = path.mid(8);
    const std::optional<QString> clientIp =
        request.peerAddress().isNull() ? std::nullopt : std::optional<QString>(request.peerAddress().toString());
    const QString userAgent = QString::fromUtf8(request.header("user-agent"));
    // The answer of a failure is sent after the handler: no await may run inside a catch.
    int failure = 0;
    try {
        co_await admitAndRoute(request, response, path, clientIp, userAgent);
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Security violation: ") + e.message(), kFileServerServiceTag);
        failure = 403;
    } catch (const http::ConnectionClosed&) {
        // The other side is gone, so there is nobody to answer; the server deals with it.
        throw;
    } catch (const http::MalformedBody&) {
        // The rest of a body whose framing is lost cannot be found: the connection goes.
        failure = 400;
        response.closeAfter();
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error handling request"), kFileServerServiceTag, e);
        failure = 500;
    }
    // Once the headers are out the status cannot be changed. The connection is closed instead, so
    // a broken-off answer is not taken for a complete one.
    if (failure == 0 || response.headersSent()) {
        if (failure != 0)
            response.closeAfter();
        co_return;
    }
    // Only a fixed text goes out; for a 403 or 500 the details are in the log.
    const QByteArray text = failure == 403   ? QByteArray("Access denied")
                            : failure == 400 ? QByteArray("Bad request")
                                             : QByteArray("Internal server error");
    co_await sendWebText(response, failure, text);
}

// The steps of a request in order: the gate's verdict, tracking, the cross-origin check, the
// route. Each can rely on the ones before it, so a route runs only for a request the gate let
// through.
Task<void> FileServerService::admitAndRoute(http::Request& request, http::Response& response, QString path,
                                            std::optional<QString> clientIp, QString userAgent) {
    const WebAccessResult verdict = co_await m_access.check(request, clientIp, path, userAgent);
    // The gate has written the answer itself, so the request ends here, without tracking or a
    // route.
    if (verdict.response) {
        response.setStatus(verdict.response->status);
        for (const auto& [name, value] : verdict.response->headers) {
            // Each cookie needs a header line of its own; setting the header would replace the
            // cookie before it.
            if (name == "set-cookie")
                response.addHeader(name, value);
            else
                response.setHeader(name, value);
        }
        co_await response.end(verdict.response->body);
        co_return;
    }
    // Only a request that belongs to an allowed browser and has a known address is tracked.
    if (verdict.browser && clientIp)
        trackConnection(*verdict.browser, *clientIp, userAgent);
    // A request admitted without a browser gets the owner "local".
    WebCall call{&request, &response, verdict.browser, verdict.browser ? verdict.browser->id : QStringLiteral("local")};
    // Stored with the request too, for code that sees the request but not the call.
    request.context().insert(kOwnerKey, call.owner);
    if (const auto refusal = webguard::csrfRefusal(request, path, m_serverUrl.value_or(QString()), port())) {
        LoggingService::warning(QStringLiteral("CSRF: blocked %1 (%2)").arg(path, *refusal),
                                kFileServerServiceTag);
        const QJsonObject blocked{{QStringLiteral("success"), false},
                                  {QStringLiteral("error"), QStringLiteral("Cross-origin request blocked")}};
        co_await sendWebJson(response, 403, blocked);
        co_return;
    }
    co_await route(call, path);
}

// The first row that fits in path, method and query handles the request and ends the search, so
// the order of the rows decides. A path whose method fits no row ends in the 404 below.
Task<void> FileServerService::route(WebCall call, QString path) {
    http::Request& request = *call.request;
    for (const WebRouteRow& row : m_rows) {
        const WebRouteRule& rule = row.rule;
        const bool pathMatches = rule.prefix ? path.startsWith(rule.path) : path == rule.path;
        // An empty method list accepts any method.
        if (!pathMatches || (!rule.methods.isEmpty() && !rule.methods.contains(request.method())))
            continue;
        if (!rule.queryKey.isEmpty() && !request.query().hasQueryItem(rule.queryKey))
            continue;
        // Counted for each client address and bucket name, and only once the row fits. A refusal
        // ends the search; later rows are not tried.
        if (rule.rateLimit > 0 &&
            !m_rateBuckets.allow(request.peerAddress().toString(), rule.rateBucket, rule.rateLimit,
                                 now().toMSecsSinceEpoch())) {
            const QJsonObject refused{{QStringLiteral("success"), false},
                                      {QStringLiteral("error"), QStringLiteral("Too many requests")}};
            co_await sendWebJson(*call.response, 429, refused);
            co_return;
        }
        // A copy, so the handler lives through its own run even if adding a feature changes the
        // list of rows meanwhile.
        const WebRoute handler = row.route;
        co_await handler(call);
        co_return;
    }
    co_await sendWebText(*call.response, 404, "Not Found");
}

// Builds a new list at each call; addFeature uses its length to find these rows at the end of
// m_rows, so the number must not vary between calls.
QList<WebRouteRow> FileServerService::ownRoutes() {
    // Binds one fixed asset path to a route, while the prefix rows below look up the path of the
    // request.
    const auto asset = [this](QString path) {
        return [this, path](WebCall call) -> Task<void> { return serveAsset(call, path); };
    };
    return {
        {webRule(QStringLiteral("/api/storage")), [this](WebCall call) { return apiStorageRoute(call); }},
        {webRule(QStringLiteral("/storage-info")), [this](WebCall call) { return storageInfoRoute(call); }},
        {webRule(QStringLiteral("/fonts/"), {}, true), [this](WebCall call) { return serveAsset(call, call.request->path()); }},
        {webRule(QStringLiteral("/assets/"), {}, true), [this](WebCall call) { return serveAsset(call, call.request->path()); }},
        {webRule(QStringLiteral("/logo")), asset(QStringLiteral("/logo"))},
        {webRule(QStringLiteral("/heartbeat")),
         [this](WebCall call) -> Task<void> {
             return sendWebJson(*call.response, 200,
                                QJsonObject{{QStringLiteral("status"), QStringLiteral("alive")},
                                            {QStringLiteral("timestamp"), now().toMSecsSinceEpoch()}});
         }},
        {webRule(QStringLiteral("/app-version")), [this](WebCall call) { return appVersionRoute(call); }},
    };
}

Task<void> FileServerService::serveAsset(WebCall call, QString path) {
    // Without an asset source each path counts as not found.
    const std::optional<ServedAsset> asset = m_assets ? m_assets->find(path) : std::nullopt;
    if (!asset) {
        co_await sendWebText(*call.response, 404, "Not Found");
        co_return;
    }
    co_await call.response->send(200, asset->contentType, asset->body);
}

Task<void> FileServerService::storageInfoRoute(WebCall call) {
    // Without a hook or an answer the map is empty, and the page gets zeros and default names
    // rather than an error. If the hook throws, the request ends as a 500.
    const std::optional<QVariantMap> info = co_await serverHostFacts(&m_hooks.storageInfo);
    const QVariantMap map = info.value_or(QVariantMap());
    const qint64 total = map.value(QStringLiteral("totalBytes")).toLongLong();
    const qint64 freeBytes = map.value(QStringLiteral("freeBytes")).toLongLong();
    const qint64 used = map.value(QStringLiteral("usedBytes")).toLongLong();
    // The percentage is rounded down: 2 of 3 bytes used gives 66. A total of zero gives 0 and
    // avoids the division. The network name and type are those learned at the start of the server,
    // not asked anew.
    QJsonObject body{{QStringLiteral("totalBytes"), total},
                     {QStringLiteral("usedBytes"), used},
                     {QStringLiteral("freeBytes"), freeBytes},
                     {QStringLiteral("totalFormatted"), LocalFilesService::formatSize(total)},
                     {QStringLiteral("usedFormatted"), LocalFilesService::formatSize(used)},
                     {QStringLiteral("freeFormatted"), LocalFilesService::formatSize(freeBytes)},
                     {QStringLiteral("percentUsed"), total > 0 ? static_cast<int>(used * 100 / total) : 0},
                     {QStringLiteral("deviceName"), map.value(QStringLiteral("deviceName"), QStringLiteral("Unknown Device")).toString()},
                     {QStringLiteral("batteryPercentage"), map.value(QStringLiteral("batteryPercentage"), 0).toInt()},
                     {QStringLiteral("networkName"), m_networkName.value_or(QStringLiteral("WiFi"))},
                     {QStringLiteral("networkType"), m_networkType}};
    co_await sendWebJson(*call.response, 200, body);
}

// The host's storage answer as it stands, with the host description and the Wi-Fi name added.
Task<void> FileServerService::apiStorageRoute(WebCall call) {
    const std::optional<QVariantMap> storage = co_await serverHostFacts(&m_hooks.storageInfo);
    if (!storage) {
        const QJsonObject none{{QStringLiteral("totalBytes"), 0},
                               {QStringLiteral("freeBytes"), 0},
                               {QStringLiteral("usedBytes"), 0},
                               {QStringLiteral("deviceName"), QStringLiteral("Unknown Device")},
                               {QStringLiteral("batteryPercentage"), 0},
                               {QStringLiteral("wifiSsid"), QStringLiteral("WiFi")},
                               {QStringLiteral("networkType"), QStringLiteral("none")}};
        co_await sendWebJson(*call.response, 200, none);
        co_return;
    }
    std::optional<QVariantMap> network;
    // A failing network hook costs only the network fields; the storage answer is still sent.
    try {
        network = co_await serverHostFacts(&m_hooks.networkInfo);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Error getting network info"), kFileServerServiceTag, e);
    }
    QJsonObject body = QJsonObject::fromVariantMap(*storage);
    const QJsonObject host = co_await webHostDescription();
    // The host description overwrites storage fields of the same name, and the network fields
    // below overwrite both.
    for (auto it = host.begin(); it != host.end(); ++it)
        body.insert(it.key(), it.value());
    if (network) {
        const QString name = serverStringOr(*network, QStringLiteral("networkName"), {});
        const QString type = serverStringOr(*network, QStringLiteral("networkType"), {});
        // A real name is sent as it is. An empty name or a plain "WiFi" on a Wi-Fi link becomes
        // "WiFi (No permission)"; on another kind of link no name is added.
        if (!name.isEmpty() && name != u"WiFi")
            body.insert(QStringLiteral("wifiSsid"), name);
        else if (type == u"wifi")
            body.insert(QStringLiteral("wifiSsid"), QStringLiteral("WiFi (No permission)"));
        body.insert(QStringLiteral("networkType"), type.isEmpty() ? QStringLiteral("none") : type);
    } else {
        LoggingService::warning(QStringLiteral("networkInfo is null"), kFileServerServiceTag);
    }
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

Task<void> FileServerService::appVersionRoute(WebCall call) {
    const QJsonObject body{{QStringLiteral("version"), QStringLiteral(PARVOLAN_VERSION)},
                           {QStringLiteral("buildNumber"), QStringLiteral(PARVOLAN_BUILD_NUMBER)}};
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

void FileServerService::trackConnection(const AllowedBrowser& grant, const QString& ip, const QString& userAgent) {
    // Every tracked request renews this time, which is all the stale sweep goes by.
    m_lastSeen.insert(grant.id, now());
    const auto existing = m_connected.constFind(grant.id);
    // Nothing to do when address and permission are unchanged and both names are known. While the
    // browser or system is unknown, each request tries again with its own user agent.
    if (existing != m_connected.cend() && existing->ip == ip && existing->permission == grant.permission &&
        existing->browserName != u"Unknown Browser" && existing->os != u"Unknown OS")
        return;
    // Worked out now because the insert below makes the iterator invalid; the first connection
    // time is read through it before that as well.
    const bool fresh = existing == m_connected.cend();
    // Where the browser is, as the owner would say it: the network's name, "Local Network" when
    // the host knows none.
    const QString network = m_networkName.value_or(QStringLiteral("WiFi"));
    const QString location = network == u"WiFi" ? QStringLiteral("Local Network") : network;
    BrowserInfo info{grant.id, ip, webBrowserName(userAgent), webOsName(userAgent), location,
                     fresh ? now() : existing->connectedAt, grant.permission};
    m_connected.insert(grant.id, info);
    LoggingService::info(
        QStringLiteral("%1: %2 on %3 from %4")
            .arg(fresh ? QStringLiteral("Browser connected") : QStringLiteral("Browser info updated"),
                 info.browserName, info.os, info.location),
        kFileServerServiceTag);
    scheduleBrowserUpdate();
}

void FileServerService::scheduleBrowserUpdate() {
    m_browserUpdateTimer.start(); // restarts: a burst gives one update after its last change
}

// Takes silent browsers off the list of connected ones only. Their permission in the access gate
// is untouched, so one that comes back is simply listed again.
void FileServerService::sweepStaleBrowsers() {
    const QDateTime at = now();
    bool removed = false;
    // keys() gives a copy, so entries can be removed inside the loop.
    for (const QString& id : m_lastSeen.keys()) {
        if (m_lastSeen.value(id).secsTo(at) > m_options.staleAfter.count()) {
            const BrowserInfo gone = m_connected.take(id);
            m_lastSeen.remove(id);
            LoggingService::info(
                QStringLiteral("Browser disconnected (timeout): %1 on %2").arg(gone.browserName, gone.os),
                kFileServerServiceTag);
            removed = true;
        }
    }
    if (removed)
        emit browsersChanged(m_connected.values());
}

// Accepts a browser's id or an address. An id gives at most one browser, while an address can give
// several behind the same one.
QList<BrowserInfo> FileServerService::browsersMatching(const QString& value) const {
    QList<BrowserInfo> out;
    for (const BrowserInfo& info : m_connected) {
        if (info.id == value || info.ip == value)
            out << info;
    }
    return out;
}

// Takes browsers out of the tables and tells the features first, by address and by id, so they can
// let go of what they hold for them. The list holds copies, so removing entries does not disturb
// the loop. Listeners get one update at the end, without the delay used for new connections.
void FileServerService::dropConnected(const QList<BrowserInfo>& browsers, const QString& word) {
    for (const BrowserInfo& info : browsers) {
        for (const auto& feature : m_features) {
            feature->browsersDropped(info.ip);
            feature->browserForgotten(info.id);
        }
        m_connected.remove(info.id);
        m_lastSeen.remove(info.id);
        LoggingService::info(QStringLiteral("Browser %1: %2 on %3").arg(word, info.browserName, info.os),
                             kFileServerServiceTag);
    }
    if (!browsers.isEmpty())
        emit browsersChanged(m_connected.values());
}

void FileServerService::disconnectBrowser(const QString& value) {
    const QList<BrowserInfo> matches = browsersMatching(value);
    // Includes browsers the gate allows but that are not connected now, so their permission is
    // withdrawn as well.
    QStringList ids = m_access.idsMatching(value);
    for (const BrowserInfo& info : matches)
        ids << info.id;
    dropConnected(matches, QStringLiteral("disconnected"));
    for (const QString& id : ids) {
        // An id can be in the list twice, from the gate and from the connected table; the lookup
        // skips one the gate no longer knows.
        if (m_access.browserById(id))
            m_access.revoke(id);
    }
}

void FileServerService::blockBrowserPermanently(const QString& value) {
    dropConnected(browsersMatching(value), QStringLiteral("blocked"));
    // The gate gets the value as given, be it an id or an address, and is called even when no
    // connected browser matched.
    m_access.block(value);
}

} // namespace parvolan
