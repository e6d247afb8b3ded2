/*
 * Lets one device look at and clean another's storage through JSON requests. On the serving side a
 * request passes the permission check in answer, then serve runs it against the local service and
 * writes the result with paths relative to the root. On the asking side, over builds an ordinary
 * service whose storage, scan and clean callbacks send requests through one shared RemoteLink and
 * parse the replies. A remote scan is one request to start it, then repeated looks at the state
 * until it no longer says it is scanning. Both sides hold the service weakly, because it can be
 * destroyed while a coroutine waits.
 */
#include "app/services/space/space_remote.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/peer/common/peer_errors.h"

#include <QCoroTimer>
#include <QJsonArray>

namespace parvolan {

namespace {

const QString kNothingToClean = QStringLiteral("Nothing to clean");
const QString kAlreadyGone = QStringLiteral("Already gone");
const QString kUnknownRoute = QStringLiteral("Unknown space route");
const QString kNoAnswer = QStringLiteral("No answer");
const QString kNotFound = QStringLiteral("Not found");
const QString kWholeDevice = QStringLiteral("Full access to the whole device");

// Anything that is not a number counts as 0, and fractions are cut off: 12.9 gives 12. Going
// through a double keeps byte counts exact up to 2^53.
qint64 wholeNumber(const QJsonValue& value) {
    return value.isDouble() ? static_cast<qint64>(value.toDouble()) : 0;
}

// Accepts scalars where text is expected: the number 7 becomes "7", and null becomes empty text.
QString textOf(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    return value.toVariant().toString();
}

// Unlike textOf, this keeps a missing text apart from an empty one.
std::optional<QString> optionalText(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// One turn of the event loop, so that work started just now has registered itself.
Task<void> oneTurn() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

// With the root "/home/u", "/home/u/Downloads/a.zip" becomes "/Downloads/a.zip", while
// "/mnt/b.zip" stays as it is. serve uses the same function to send paths and to recognise them
// when they come back, so both uses must keep giving the same text.
QString SpaceRemote::wirePath(const QString& path, const QString& root) {
    if (root.isEmpty())
        return path;
    const std::optional<QString> inside = paths::relativeWithin(paths::normalised(path), paths::normalised(root));
    return inside ? QLatin1Char('/') + *inside : path;
}

// Unknown figures travel as an explicit null, which storageFromJson reads as no figures.
QJsonValue SpaceRemote::storageToJson(const std::optional<SpaceStorage>& storage) {
    if (!storage)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("total"), storage->total}, {QStringLiteral("free"), storage->free}};
}

QJsonObject SpaceRemote::itemToJson(const SpaceItem& item, const QString& root) {
    QJsonObject map{
        {QStringLiteral("path"), wirePath(item.path, root)},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("modified"), item.modified.toMSecsSinceEpoch()},
    };
    // Flags and optional fields are sent only when set; findingFromJson gives a missing key the
    // same default.
    if (item.folder)
        map.insert(QStringLiteral("folder"), true);
    if (item.picked)
        map.insert(QStringLiteral("picked"), true);
    if (item.group)
        map.insert(QStringLiteral("group"), *item.group);
    if (item.label)
        map.insert(QStringLiteral("label"), *item.label);
    if (item.note)
        map.insert(QStringLiteral("note"), *item.note);
    return map;
}

QJsonObject SpaceRemote::findingToJson(const SpaceFinding& finding, const QString& root) {
    // The byte count travels beside the items because it can stand for more than their sum; the
    // receiver uses it as a total only for certain kinds.
    QJsonObject map{{QStringLiteral("kind"), spaceKindName(finding.kind)}, {QStringLiteral("bytes"), finding.bytes()}};
    if (!finding.groups.isEmpty()) {
        QJsonObject groups;
        // JSON object keys are text, so the group number 2 travels as "2" and is parsed back on
        // the other side.
        for (auto group = finding.groups.cbegin(); group != finding.groups.cend(); ++group)
            groups.insert(QString::number(group.key()), group.value());
        map.insert(QStringLiteral("groups"), groups);
    }
    QJsonArray items;
    for (const SpaceItem& item : finding.items)
        items.append(itemToJson(item, root));
    map.insert(QStringLiteral("items"), items);
    return map;
}

// This is the reply to both "state" and "scan". The asking side's loop reads "scanning" to decide
// whether to look again, and "findings" once the scan is over.
QJsonObject SpaceRemote::stateOf(const SpaceService& service, const QString& root) {
    QJsonObject state{{QStringLiteral("scanning"), service.scanning()},
                      {QStringLiteral("storage"), storageToJson(service.storage())}};
    if (const std::optional<SpaceProgress>& progress = service.progress())
        state.insert(QStringLiteral("progress"), QJsonObject{{QStringLiteral("files"), progress->files},
                                                             {QStringLiteral("bytes"), progress->bytes},
                                                             {QStringLiteral("step"), progress->step}});
    QJsonArray findings;
    // Phone-only kinds are dropped here, and again when a finding is parsed or a cleaning is asked
    // for, so no direction lets them across.
    for (const SpaceFinding& finding : service.findings())
        if (!isPhoneOnlyKind(finding.kind))
            findings.append(findingToJson(finding, root));
    state.insert(QStringLiteral("findings"), findings);
    return state;
}

// The arguments are taken by value because the coroutine can be suspended long after the caller's
// own variables are gone.
Task<QJsonValue> SpaceRemote::answer(QPointer<SpaceService> service, QString root, PeerSession session, QString op,
                                     QJsonObject body, bool post) {
    // Looking at and cleaning the whole storage reaches beyond any folder a device was given.
    if (session.permission != PeerPermission::edit || session.scope)
        throw PeerRequestException(403, kWholeDevice);
    co_return co_await serve(std::move(service), std::move(root), std::move(op), std::move(body), post);
}

// Expects the permission check to be done already. The service can disappear at every wait, so the
// pointer is tested again after each one before it is used.
Task<QJsonValue> SpaceRemote::serve(QPointer<SpaceService> service, QString root, QString op, QJsonObject body,
                                    bool post) {
    if (!service)
        throw PeerRequestException(404, kUnknownRoute);
    // Without figures from an earlier refresh the reply would carry null storage, so they are
    // fetched first.
    if (!service->storage())
        co_await service->refreshStorage();
    if (!service)
        throw PeerRequestException(404, kUnknownRoute);
    if (op == QLatin1String("state") && !post)
        co_return stateOf(*service, root);
    if (op == QLatin1String("scan") && post) {
        // The scan goes on without this request; its failure stays here, in the log, and the
        // asking device sees the old findings in its next look.
        startDetached(service->scan(body.value(QStringLiteral("force")) == QJsonValue(true)),
                      QStringLiteral("Space"));
        // Without this turn the reply could still say that nothing is scanning, and the asking
        // side would end its loop at once and take the old findings for the new result.
        co_await oneTurn();
        if (!service)
            throw PeerRequestException(404, kUnknownRoute);
        co_return stateOf(*service, root);
    }
    if (op == QLatin1String("clean") && post) {
        const std::optional<SpaceKind> kind = spaceKindFromName(body.value(QStringLiteral("kind")).toString());
        // A phone-only kind is refused just like an unknown name, with the same 400.
        const std::optional<SpaceFinding> finding =
            kind && !isPhoneOnlyKind(*kind) ? service->finding(*kind) : std::nullopt;
        const QJsonValue paths = body.value(QStringLiteral("paths"));
        if (!finding || !paths.isArray())
            throw PeerRequestException(400, kNothingToClean);
        // The paths received are only compared, never used to reach the disk: an item is cleaned
        // when its own path, written in wire form, is among them. A path that is not in the
        // current finding therefore has no effect.
        QSet<QString> wanted;
        for (const QJsonValue& path : paths.toArray())
            wanted.insert(textOf(path));
        QList<SpaceItem> items;
        for (const SpaceItem& item : finding->items)
            if (wanted.contains(wirePath(item.path, root)))
                items.append(item);
        // The request was well formed, but none of its paths is in the finding any more, hence 409
        // and not 400.
        if (items.isEmpty())
            throw PeerRequestException(409, kAlreadyGone);
        Task<SpaceCleaned> cleaning = service->clean(*kind, items);
        const SpaceCleaned cleaned = co_await std::move(cleaning);
        // Results go back in wire form so that they match the paths the asking side holds.
        QJsonArray gone;
        for (const QString& path : cleaned.gone)
            gone.append(wirePath(path, root));
        QJsonObject failed;
        for (auto entry = cleaned.failed.cbegin(); entry != cleaned.failed.cend(); ++entry)
            failed.insert(wirePath(entry.key(), root), entry.value());
        // The files are already gone at this point, so the result is reported even if the service
        // has ended meanwhile; only the storage figures are then null.
        co_return QJsonObject{{QStringLiteral("freed"), cleaned.freed},
                              {QStringLiteral("gone"), gone},
                              {QStringLiteral("failed"), failed},
                              {QStringLiteral("storage"), storageToJson(service ? service->storage() : std::nullopt)}};
    }
    // A known operation with the wrong method ends here as well, such as "clean" without a body or
    // "state" with one.
    throw PeerRequestException(404, kUnknownRoute);
}

// Gives nothing for a kind this device does not know, a phone-only kind or a missing item list. A
// single bad entry is skipped without losing the rest of the finding.
std::optional<SpaceFinding> SpaceRemote::findingFromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject map = value.toObject();
    const std::optional<SpaceKind> kind = spaceKindFromName(map.value(QStringLiteral("kind")).toString());
    if (!kind || isPhoneOnlyKind(*kind) || !map.value(QStringLiteral("items")).isArray())
        return std::nullopt;
    SpaceFinding finding{*kind, {}, std::nullopt, {}};
    for (const QJsonValue& entry : map.value(QStringLiteral("items")).toArray()) {
        // An entry that is not an object becomes an empty one here and fails the path test below.
        const QJsonObject itemMap = entry.toObject();
        if (!itemMap.value(QStringLiteral("path")).isString())
            continue;
        SpaceItem item;
        item.path = itemMap.value(QStringLiteral("path")).toString();
        item.size = wholeNumber(itemMap.value(QStringLiteral("size")));
        // A missing time reads as 0, which is the start of 1970 and makes the item look very old.
        item.modified = QDateTime::fromMSecsSinceEpoch(wholeNumber(itemMap.value(QStringLiteral("modified"))), Qt::UTC);
        item.folder = itemMap.value(QStringLiteral("folder")) == QJsonValue(true);
        item.picked = itemMap.value(QStringLiteral("picked")) == QJsonValue(true);
        if (itemMap.value(QStringLiteral("group")).isDouble())
            item.group = static_cast<int>(itemMap.value(QStringLiteral("group")).toDouble());
        item.label = optionalText(itemMap.value(QStringLiteral("label")));
        item.note = optionalText(itemMap.value(QStringLiteral("note")));
        finding.items.append(item);
    }
    // Only the kinds cleaned as a whole stand for more than their items.
    if ((*kind == SpaceKind::velkCache || *kind == SpaceKind::thumbnails) && map.value(QStringLiteral("bytes")).isDouble())
        finding.total = wholeNumber(map.value(QStringLiteral("bytes")));
    // A missing map gives an empty object and no groups. The key "2" becomes 2; a key that is not
    // a whole number is dropped.
    const QJsonObject groups = map.value(QStringLiteral("groups")).toObject();
    for (auto group = groups.constBegin(); group != groups.constEnd(); ++group) {
        bool number = false;
        const int key = group.key().toInt(&number);
        if (number)
            finding.groups.insert(key, textOf(group.value()));
    }
    return finding;
}

// A total of zero or less counts as no figures at all, so askMap does not replace good figures
// with it. A missing free count reads as 0.
std::optional<SpaceStorage> SpaceRemote::storageFromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject map = value.toObject();
    const qint64 total = wholeNumber(map.value(QStringLiteral("total")));
    if (total <= 0)
        return std::nullopt;
    return SpaceStorage{total, wholeNumber(map.value(QStringLiteral("free")))};
}

// This only decides what to offer. The serving device decides for itself in answer, which also
// refuses a session limited to a scope.
bool SpaceRemote::canClean(const QSet<QString>& features, PeerPermission permission) {
    return features.contains(QStringLiteral("space")) && permission == PeerPermission::edit;
}

namespace {

// What the asking side's functions share: the way to the device, the figures last seen in any
// answer and the service they feed (set once it exists).
struct RemoteLink {
    SpaceRemote::Ask ask;
    SpaceRemote::OverOptions options;
    // An answer without usable figures leaves the earlier ones in place.
    std::optional<SpaceStorage> lastSeen;
    // Held weakly: the service's callbacks own this link, so owning the service in return would
    // keep both alive for ever.
    QPointer<SpaceService> service;
};

// Every request of the asking side goes through here, so any answer that carries storage figures
// refreshes them, also during a scan or after a cleaning. An answer that is not an object fails
// with 502.
Task<QJsonObject> askMap(std::shared_ptr<RemoteLink> link, QString op, std::optional<QJsonObject> body) {
    Task<QJsonValue> asking = link->ask(std::move(op), std::move(body));
    const QJsonValue answer = co_await std::move(asking);
    if (!answer.isObject())
        throw PeerRequestException(502, kNoAnswer);
    const QJsonObject map = answer.toObject();
    if (const std::optional<SpaceStorage> figures = SpaceRemote::storageFromJson(map.value(QStringLiteral("storage"))))
        link->lastSeen = figures;
    co_return map;
}

// The request is made for its side effect on lastSeen. If this answer has no figures, the last
// known ones are returned, or none if there never were any.
Task<std::optional<SpaceStorage>> remoteStorage(std::shared_ptr<RemoteLink> link) {
    const QString look = QStringLiteral("state");
    co_await askMap(link, look, std::nullopt);
    // A copy: the task's promise moves from what it is handed.
    const std::optional<SpaceStorage> seen = link->lastSeen;
    co_return seen;
}

Task<QList<SpaceFinding>> remoteScan(std::shared_ptr<RemoteLink> link, SpaceServiceOptions::ProgressSink progress) {
    const QString scan = QStringLiteral("scan");
    const QString look = QStringLiteral("state");
    const QJsonObject forced{{QStringLiteral("force"), true}};
    QJsonObject state = co_await askMap(link, scan, forced);
    // The state that ends the loop is also the one whose findings are parsed below. With the
    // default wait of 700 ms, a scan of 3.5 seconds takes about five looks.
    while (state.value(QStringLiteral("scanning")) == QJsonValue(true)) {
        const QJsonValue report = state.value(QStringLiteral("progress"));
        if (report.isObject()) {
            const QJsonObject map = report.toObject();
            const QJsonValue step = map.value(QStringLiteral("step"));
            // A report without a text step still moves the counters, under the name of the first
            // step.
            progress(SpaceProgress{wholeNumber(map.value(QStringLiteral("files"))),
                                   wholeNumber(map.value(QStringLiteral("bytes"))),
                                   step.isString() ? step.toString() : QStringLiteral("Looking")});
        }
        co_await QCoro::sleepFor(link->options.poll);
        state = co_await askMap(link, look, std::nullopt);
    }
    // The service may have been destroyed during the polling; the link itself lives on through
    // this coroutine's argument.
    if (link->service)
        co_await link->service->refreshStorage();
    QList<SpaceFinding> findings;
    // A finding that cannot be parsed is left out and does not fail the whole scan.
    for (const QJsonValue& entry : state.value(QStringLiteral("findings")).toArray())
        if (std::optional<SpaceFinding> finding = SpaceRemote::findingFromJson(entry))
            findings.append(std::move(*finding));
    co_return findings;
}

SpaceCleaned everyItemFailed(const QList<SpaceItem>& items, const QString& reason) {
    SpaceCleaned cleaned;
    for (const SpaceItem& item : items)
        cleaned.failed.insert(item.path, reason);
    return cleaned;
}

Task<SpaceCleaned> remoteClean(std::shared_ptr<RemoteLink> link, QList<SpaceItem> items) {
    if (items.isEmpty())
        co_return SpaceCleaned{};
    // The request must name a kind, but the callback is handed only items, so the kind is looked
    // up in the service's current findings by the path of the first item.
    std::optional<SpaceKind> kind;
    if (link->service)
        for (const SpaceFinding& finding : link->service->findings())
            for (const SpaceItem& item : finding.items)
                if (!kind && item.path == items.first().path)
                    kind = finding.kind;
    if (!kind)
        throw PeerRequestException(404, kNotFound);
    // These paths came from the device in wire form and go back unchanged, which is what lets
    // serve recognise them.
    QJsonArray paths;
    for (const SpaceItem& item : items)
        paths.append(item.path);
    const QJsonObject body{{QStringLiteral("kind"), spaceKindName(*kind)}, {QStringLiteral("paths"), paths}};
    QJsonObject answer;
    // A failed request becomes a reason on each item, so the caller gets an ordinary result with
    // nothing freed. Exceptions of other types pass through.
    try {
        const QString clean = QStringLiteral("clean");
        answer = co_await askMap(link, clean, body);
    } catch (const PeerRequestException& e) {
        co_return everyItemFailed(items, e.message());
    } catch (const PeerAccessException& e) {
        co_return everyItemFailed(items, e.message());
    } catch (const PeerNetworkException& e) {
        co_return everyItemFailed(items, e.message());
    } catch (const FileSystemException& e) {
        co_return everyItemFailed(items, e.message());
    }
    // Missing members read as empty: no bytes freed, nothing gone, nothing failed.
    SpaceCleaned cleaned;
    cleaned.freed = wholeNumber(answer.value(QStringLiteral("freed")));
    for (const QJsonValue& path : answer.value(QStringLiteral("gone")).toArray())
        if (path.isString())
            cleaned.gone.insert(path.toString());
    const QJsonObject failed = answer.value(QStringLiteral("failed")).toObject();
    for (auto entry = failed.constBegin(); entry != failed.constEnd(); ++entry)
        cleaned.failed.insert(entry.key(), textOf(entry.value()));
    co_return cleaned;
}

} // namespace

std::unique_ptr<SpaceService> SpaceRemote::over(QString name, Ask ask, OverOptions options) {
    auto link = std::make_shared<RemoteLink>();
    link->ask = std::move(ask);
    // The default has to be in place before the options are copied to the link and the clock to
    // the service.
    if (!options.clock)
        options.clock = [] { return QDateTime::currentDateTimeUtc(); };
    link->options = options;
    SpaceServiceOptions service;
    service.remoteName = std::move(name);
    // No host serves this channel: every host question about a remote device gives no answer.
    service.tools = std::make_shared<SpaceToolsChannel>(SpaceToolsChannel::kFar);
    service.clock = options.clock;
    // The plan is only a frame: the device scans by its own plan, and the scanner and cleaner
    // below ignore this one. The root is "/" because wire paths start there.
    service.plan = [clock = options.clock]() -> Task<SpacePlan> {
        SpacePlan plan;
        plan.phone = true;
        plan.root = QStringLiteral("/");
        plan.downloads = QStringLiteral("/");
        plan.now = clock();
        co_return plan;
    };
    service.storage = [link] { return remoteStorage(link); };
    service.scanner = [link](SpacePlan, SpaceServiceOptions::ProgressSink progress) {
        return remoteScan(link, std::move(progress));
    };
    service.cleaner = [link](SpacePlan, QList<SpaceItem> items) { return remoteClean(link, std::move(items)); };
    auto made = std::make_unique<SpaceService>(std::move(service));
    // This can only be set once the service exists, so the callbacks test the pointer before using
    // it.
    link->service = made.get();
    return made;
}

std::shared_ptr<SpaceService> SpaceRemotes::of(const std::shared_ptr<const void>& client, const QString& name,
                                               const SpaceRemote::Ask& ask) {
    // Entries of clients that no longer exist are dropped on each call, which also lets go of
    // their services.
    std::erase_if(m_services, [](const auto& entry) { return entry.first.expired(); });
    auto found = m_services.find(client);
    // For a client already known, the name and the ask function of this call are not used. Keys
    // compare by ownership and not by address, so a new client placed where an old one was is not
    // mistaken for it.
    if (found != m_services.end())
        return found->second;
    std::shared_ptr<SpaceService> service = SpaceRemote::over(name, ask);
    m_services.emplace(client, service);
    return service;
}

} // namespace parvolan
