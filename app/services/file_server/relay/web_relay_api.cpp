/*
 * Carries a browser's requests to a connected device and returns the device's answers as JSON or
 * as a picture. A path goes from handle to the device list or to relay, which finds the device,
 * gathers everything the request needs in one Relayed object and passes it to route. Route picks
 * the remote call by method and sub-path. Failures travel back as exceptions to relay, which turns
 * those it knows into a refusal naming the device. Targets are rebuilt from the hub for each
 * request, while the record of running reads is shared by all of them.
 */
#include "app/services/file_server/relay/web_relay_api.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/relay/web_relay_failures.h"
#include "app/services/file_server/relay/web_relay_reads.h"
#include "app/services/file_server/relay/web_relayed.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace parvolan {

namespace {

const QString kWebRelayApiTag = QStringLiteral("WebRelayApi");
const QString kDevicesPath = QStringLiteral("/peer-api/devices");
// The closing slash keeps "/peer-api/devices" from matching this prefix, and lets handle cut the
// device id off right after it.
const QString kDevicePrefix = QStringLiteral("/peer-api/d/");
constexpr qsizetype kJsonBodyCharacters = 65'536;

// The operations route hands to remoteAction. Upload is absent because it has its own branch. A
// new operation must also go into the pattern in isChange, or the change guards would not see it.
const QStringList kChanges = {QStringLiteral("mkdir"), QStringLiteral("rename"), QStringLiteral("copy"),
                              QStringLiteral("move"),  QStringLiteral("trash"),  QStringLiteral("restore")};

// The time is converted to UTC first, so its text ends in "Z" and does not depend on this
// computer's time zone.
QJsonObject entryJson(const RemoteEntry& entry) {
    return {{QStringLiteral("path"), entry.path},
            {QStringLiteral("directory"), entry.directory},
            {QStringLiteral("size"), entry.size},
            {QStringLiteral("modified"), entry.modified.toUTC().toString(Qt::ISODateWithMs)}};
}

QJsonObject entriesJson(const QList<RemoteEntry>& entries) {
    QJsonArray list;
    for (const RemoteEntry& entry : entries)
        list.append(entryJson(entry));
    return {{QStringLiteral("entries"), list}};
}

} // namespace

// Encoding turns a ';' inside a name into "%3B", so the one bare ';' is the separator. Id "ab1"
// and name "Fox; on Linux" give "ab1;Fox%3B%20on%20Linux". The result is plain ASCII, so the
// Latin-1 conversion loses nothing.
QString WebRelayMarker::header() const {
    return QString::fromLatin1(QUrl::toPercentEncoding(id) + ';' + QUrl::toPercentEncoding(name));
}

// Without an allowed-browser record the request counts as coming from this computer's own browser,
// under the fixed id "local".
WebRelayMarker WebRelayMarker::of(const std::optional<AllowedBrowser>& browser) {
    if (!browser)
        return {QStringLiteral("local"), QStringLiteral("This device's browser")};
    return {browser->id, browser->name + QStringLiteral(" on ") + browser->os};
}

// The hub is held by reference and must outlive this object. The one WebRelayReads made here is
// handed to each relayed request, which is how stopReadsOf can reach reads that other requests
// started.
WebRelayApi::WebRelayApi(DeviceHub& hub, WebRelayOptions options)
    : m_hub(hub)
    , m_options(std::move(options))
    , m_reads(std::make_shared<WebRelayReads>()) {}

void WebRelayApi::stopReadsOf(const QString& id) {
    m_reads->stopOwnedBy(id);
}

// The device list must match exactly, so "/peer-api/devices/" is not handled here.
bool WebRelayApi::handles(const QString& path) {
    return path == kDevicesPath || path.startsWith(kDevicePrefix);
}

// Looks at the path alone, not the method. "/peer-api/d/ab12/move" matches;
// "/peer-api/d/ab12/move/x" does not, because the operation must be the last segment.
bool WebRelayApi::isChange(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("^/peer-api/d/[^/]+/(mkdir|rename|copy|move|trash|restore|upload)$"));
    return pattern.match(path).hasMatch();
}

// Skips rows without a client or a device id, since a request could not be addressed to them. Two
// rows of one device both stay in the list, in hub order, which relay relies on when it takes the
// last.
QList<WebRelayTarget> WebRelayApi::connected() const {
    QList<WebRelayTarget> targets;
    for (const ConnectedDevice& device : m_hub.devices()) {
        if (!device.client)
            continue;
        const std::optional<QString>& id = device.client->peerId();
        if (!id || id->isEmpty())
            continue;
        WebRelayTarget target;
        target.id = *id;
        target.name = device.name;
        target.platform = device.platform;
        // Any one of the three makes the device offline for display, but it stays in the list.
        target.online = !device.client->closed() && !device.away && device.health == PeerHealth::online;
        target.relay = device.features.contains(QStringLiteral("relay"));
        target.client = device.client;
        targets.append(std::move(target));
    }
    return targets;
}

// Expects a path that handles accepts. "/peer-api/d/ab12/list" leaves "ab12/list" with the slash
// at 4, so the id is "ab12" and the sub-path "/list", its slash kept.
Task<void> WebRelayApi::handle(WebCall call, QString path) {
    if (path == kDevicesPath) {
        co_await devices(call);
        co_return;
    }
    const QString rest = path.mid(kDevicePrefix.size());
    const qsizetype slash = rest.indexOf(u'/');
    // -1 means nothing follows the id, 0 means the id itself is empty.
    if (slash <= 0) {
        co_await sendWebJson(*call.response, 404, webRelayError(QStringLiteral("Not found")), kRelayJsonHeaders);
        co_return;
    }
    co_await relay(call, rest.left(slash), rest.mid(slash));
}

Task<void> WebRelayApi::devices(WebCall call) {
    if (call.request->method() != "GET") {
        co_await sendWebJson(*call.response, 404, webRelayError(QStringLiteral("Not found")), kRelayJsonHeaders);
        co_return;
    }
    QJsonArray list;
    for (const WebRelayTarget& target : connected()) {
        QJsonObject device{{QStringLiteral("id"), target.id},
                           {QStringLiteral("name"), target.name},
                           {QStringLiteral("online"), target.online}};
        if (target.platform)
            device.insert(QStringLiteral("platform"), *target.platform);
        // A device that can't serve relayed browsers is still listed, marked for an update;
        // opening it gets the 409 in relay.
        if (!target.relay)
            device.insert(QStringLiteral("update"), true);
        list.append(device);
    }
    const QJsonObject answer{{QStringLiteral("devices"), list}};
    co_await sendWebJson(*call.response, 200, answer, kRelayJsonHeaders);
}

// Finds the device, works out what this browser may do there and runs route. It is also the place
// where failures of the whole request become answers.
Task<void> WebRelayApi::relay(WebCall call, QString id, QString subPath) {
    std::optional<WebRelayTarget> found;
    // Two rows of one device (a client and a session of the same device): the last one answers.
    for (const WebRelayTarget& target : connected()) {
        if (target.id == id)
            found = target;
    }
    // Just a closed client counts as not connected. A device shown as offline because it is away
    // or its health is poor is still tried.
    if (!found || found->client->closed()) {
        co_await sendWebJson(*call.response, 404, webRelayError(QStringLiteral("That device is not connected")),
                             kRelayJsonHeaders);
        co_return;
    }
    if (!found->relay) {
        const QJsonObject refusal{{QStringLiteral("error"),
                                   QStringLiteral("Update Parvolan on %1 to open it here").arg(found->name)},
                                  {QStringLiteral("device"), found->name}};
        co_await sendWebJson(*call.response, 409, refusal, kRelayJsonHeaders);
        co_return;
    }
    auto relayed = std::make_shared<Relayed>();
    relayed->call = call;
    relayed->subPath = subPath;
    relayed->target = *found;
    // This client speaks for the browser named in the marker; the device's permission below is
    // read from the original client.
    relayed->client = found->client->relayedFor(WebRelayMarker::of(call.browser).header());
    // Both sides must grant edit: the browser here, and the device to this computer. If either has
    // read access alone, the result is false, and so it is without a browser record.
    relayed->edit = call.browser && call.browser->permission == WebPermission::edit &&
                    found->client->permission() == PeerPermission::edit;
    relayed->options = m_options;
    relayed->reads = m_reads;
    // Filled in the catch block and sent after it, because co_await is not allowed inside a
    // handler.
    std::optional<WebRelayRefusal> refusal;
    try {
        co_await route(relayed);
    } catch (const http::ConnectionClosed&) {
        // The browser has gone, so there is nobody to answer. This handler must stay ahead of the
        // general one, which would try to build a refusal.
        throw;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        refusal = webRelayRefusal(failure, found->name);
        // Once headers are out, a second answer can't begin on the same response, so the failure
        // goes on to the caller, as does one that webRelayRefusal does not know.
        if (!refusal || call.response->headersSent())
            std::rethrow_exception(failure);
        LoggingService::info(QStringLiteral("A relayed request to %1 failed: %2")
                                 .arg(found->name, LogError(failure).text),
                             kWebRelayApiTag);
    }
    if (refusal)
        co_await sendWebJson(*call.response, refusal->status, refusal->body, kRelayJsonHeaders);
}

// POST carries changes and GET carries reads. The shared pointer is taken by value, so the
// references into it stay valid across each co_await.
Task<void> WebRelayApi::route(std::shared_ptr<Relayed> relayed) {
    http::Request& request = *relayed->call.request;
    http::Response& response = *relayed->call.response;
    const QString& sub = relayed->subPath;
    const std::shared_ptr<SecurePeerClient> client = relayed->client;
    if (request.method() == "POST") {
        // Tested before the operation is looked up, so a browser without edit access gets 403 even
        // for an unknown operation.
        if (!relayed->edit) {
            co_await sendWebJson(response, 403, webRelayError(QStringLiteral("Edit access required")), kRelayJsonHeaders);
            co_return;
        }
        // Drops the leading slash: "/move" becomes "move", while "/move/x" becomes "move/x", which
        // is not in kChanges and gets 404.
        const QString operation = sub.mid(1);
        // Branches off before the JSON read below, so upload finds the request body untouched.
        if (sub == u"/upload") {
            co_await upload(relayed);
            co_return;
        }
        if (!kChanges.contains(operation)) {
            co_await sendWebJson(response, 404, webRelayError(QStringLiteral("Unknown operation")), kRelayJsonHeaders);
            co_return;
        }
        const WebJsonRead body = co_await readWebJsonObject(request, kJsonBodyCharacters);
        // A body that is too large and one that can't be parsed end the same way: relay catches
        // the exception and forms the answer.
        if (body.fault)
            throw WebRelayBadRequest();
        // A failure arrives as an exception and skips the lines below, so "ok" is sent just when
        // the call returned normally.
        co_await remoteAction(client, operation, body.object);
        const QJsonObject done{{QStringLiteral("ok"), true}};
        co_await sendWebJson(response, 200, done, kRelayJsonHeaders);
        co_return;
    }
    if (request.method() != "GET") {
        co_await sendWebJson(response, 404, webRelayError(QStringLiteral("Not found")), kRelayJsonHeaders);
        co_return;
    }
    const QUrlQuery& query = request.query();
    if (sub == u"/hello") {
        co_await hello(relayed);
    } else if (sub == u"/storage") {
        // A device that gives no figures yields an empty object, not an error.
        const std::optional<QJsonObject> storage = co_await remoteStorage(client);
        co_await sendWebJson(response, 200, storage.value_or(QJsonObject()), kRelayJsonHeaders);
    } else if (sub == u"/list") {
        const QString path = relayedPath(query, true);
        const QList<RemoteEntry> entries = co_await remoteList(client, path);
        co_await sendWebJson(response, 200, entriesJson(entries), kRelayJsonHeaders);
    } else if (sub == u"/index") {
        const QList<RemoteEntry> entries = co_await remoteIndex(client);
        co_await sendWebJson(response, 200, entriesJson(entries), kRelayJsonHeaders);
    } else if (sub == u"/search") {
        // A new query with the search text alone, so other parameters the browser sent do not
        // reach the device.
        QUrlQuery ask;
        ask.addQueryItem(QStringLiteral("q"), query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
        const QJsonObject found = co_await client->json(QStringLiteral("/search"), std::nullopt, ask);
        co_await sendWebJson(response, 200, found, kRelayJsonHeaders);
    } else if (sub == u"/folder-metrics") {
        const QString path = relayedPath(query, true);
        const RemoteFolderMetrics metrics = co_await remoteFolderMetrics(client, path);
        const QJsonObject answer{{QStringLiteral("itemCount"), metrics.itemCount},
                                 {QStringLiteral("totalBytes"), metrics.totalBytes},
                                 {QStringLiteral("partial"), metrics.partial}};
        co_await sendWebJson(response, 200, answer, kRelayJsonHeaders);
    } else if (sub == u"/trash-list") {
        // A read that still needs edit access. The test above covers POST requests, so this GET
        // needs its own.
        if (!relayed->edit) {
            co_await sendWebJson(response, 403, webRelayError(QStringLiteral("Edit access required")), kRelayJsonHeaders);
            co_return;
        }
        const QJsonObject trash = co_await client->json(QStringLiteral("/trash-list"));
        // Passes on "items" alone; if it is missing or not an array, the browser still gets an
        // empty list.
        const QJsonValue items = trash.value(QStringLiteral("items"));
        const QJsonObject answer{{QStringLiteral("items"), items.isArray() ? items.toArray() : QJsonArray()}};
        co_await sendWebJson(response, 200, answer, kRelayJsonHeaders);
    } else if (sub == u"/thumbnail") {
        const QString path = relayedPath(query, false);
        const std::optional<QByteArray> picture = co_await remoteThumbnail(client, path);
        // No picture is an ordinary result with an empty 404. A failed request throws instead and
        // is answered by relay.
        if (!picture) {
            co_await sendWebText(response, 404, QByteArray());
            co_return;
        }
        // The browser may reuse the picture for an hour (3600 seconds), so a changed file can show
        // its old thumbnail that long. "private" keeps it out of shared caches.
        response.setHeader("Cache-Control", "private, max-age=3600");
        co_await response.send(200, "image/jpeg", *picture);
    } else if (sub == u"/file") {
        co_await file(relayed);
    } else {
        co_await sendWebJson(response, 404, webRelayError(QStringLiteral("Not found")), kRelayJsonHeaders);
    }
}

Task<void> WebRelayApi::hello(std::shared_ptr<Relayed> relayed) {
    // The listing of the top folder proves the device answers this browser before it is shown.
    const std::shared_ptr<SecurePeerClient> client = relayed->client;
    const QString top = QStringLiteral("/");
    // The entries are not used. What matters is that a failure throws here, so relay answers with
    // a refusal and the greeting below is not sent.
    const QList<RemoteEntry> probe = co_await remoteList(client, top);
    Q_UNUSED(probe);
    // The permission is the combined one from relay, so a browser with edit access here still sees
    // "read" when the device grants this computer no more.
    QJsonObject answer{{QStringLiteral("permission"), relayed->edit ? QStringLiteral("edit") : QStringLiteral("read")},
                       {QStringLiteral("name"), relayed->target.name},
                       {QStringLiteral("places"), QJsonArray()}};
    if (relayed->target.platform)
        answer.insert(QStringLiteral("platform"), *relayed->target.platform);
    co_await sendWebJson(*relayed->call.response, 200, answer, kRelayJsonHeaders);
}

} // namespace parvolan
