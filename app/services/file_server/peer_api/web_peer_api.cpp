/*
 * Answers the browser application's requests below "/peer-api/" with JSON or file contents. The
 * route hands each call to peerApiHandle, which sends a GET to peerApiRead and a POST, once edit
 * permission is established, to peerApiUpload or peerApiChange. They share one State, whose
 * ready() must run before its files, metrics or cast are used. Paths the handlers take from a
 * browser go through checkedPath or checkedFile, and disk paths in listings go back through
 * rootRelative. A refused path or malformed body is reported by throwing, and peerApiHandle turns
 * the exception into a JSON error.
 */
#include "app/services/file_server/peer_api/web_peer_api.h"
#include "app/services/file_server/peer_api/web_peer_cast.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_file.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/file_index.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/shared_search_hits.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kWebPeerApiTag = QStringLiteral("WebPeerApi");
// Sent with the JSON answers, because they show the disk and the browser's rights as they are at
// that moment.
const WebHeaders kPeerApiHeaders = {{"Cache-Control", "no-store"}};
constexpr qsizetype kPeerApiBodyCharacters = 65'536;
// As many hits as a device's own search answers.
constexpr qsizetype kPeerApiSearchHits = 20;

QJsonObject peerApiError(const QString& message) {
    return {{QStringLiteral("error"), message}};
}

// The body is taken by value so that the coroutine frame owns it until the send is over; the
// response is only referenced and must outlive the await.
Task<void> answer(http::Response& response, int status, QJsonObject body) {
    co_await sendWebJson(response, status, body, kPeerApiHeaders);
}

// A missing key and an explicit null both give the fallback, while another type is an error:
// {"name": null} reads as the fallback, {"name": 5} throws and ends as a 400.
QString textField(const QJsonObject& body, const QString& key, const QString& fallback = {}) {
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        throw WebPeerBadRequest();
    return value.toString();
}

} // namespace

// One State serves all requests of a WebPeerApi. The order of the members matters at the end: cast
// is declared last and so destroyed first, while the files its path check uses still exist.
struct WebPeerApi::State {
    WebPeerApiOptions options;
    QString root;
    std::unique_ptr<LocalFilesService> files;
    std::unique_ptr<FolderMetricsService> metrics;
    std::unique_ptr<WebPeerCast> cast;

    // Made on the first request: the root as it is then, normalised once.
    void ready() {
        // files doubles as the mark that the set-up has run, so later requests return here and a
        // root configured afterwards is not picked up by this State.
        if (files)
            return;
        // The path is made absolute and cleaned because later code compares it with other paths as
        // plain text, as in path == root.
        root = QDir::cleanPath(QDir(options.root.isEmpty() ? ConfigService::basePath() : options.root).absolutePath());
        files = std::make_unique<LocalFilesService>(root);
        metrics = std::make_unique<FolderMetricsService>(root);
        if (options.cast)
            cast = std::make_unique<WebPeerCast>(*options.cast, root, [this](QString value) { return checkedFile(value); });
    }

    // With the root "/srv/store", "/srv/store/a/b.txt" becomes "/a/b.txt" and the root itself "/".
    // The path must lie inside the root; one beside it would come out with ".." in it.
    QString rootRelative(const QString& path) const {
        if (path == root)
            return QStringLiteral("/");
        return u'/' + QDir(root).relativeFilePath(path);
    }

    // A browser's root-relative path as a checked path of the disk. Throws FileSystemException.
    Task<QString> checkedPath(QString value, bool strict) const {
        // The text is judged before the disk is asked. A segment with a leading dot is refused,
        // which covers both ".." and hidden names: "/a/../b" and "/.cache/x" fail, "/a/b.txt"
        // passes. An empty value fails too, as it lacks the leading "/".
        bool bad = !value.startsWith(u'/') || value.contains(u'\\') || value.contains(QChar(0));
        for (const QString& segment : value.split(u'/', Qt::SkipEmptyParts))
            bad = bad || segment.startsWith(u'.');
        if (bad)
            throw FileSystemException(QStringLiteral("Invalid path"));
        // With the root "/srv/store", "/docs/a.txt" becomes "/srv/store/docs/a.txt"; mid(1) drops
        // the slash that was just added by hand.
        const QString joined = value == u"/" ? root : root + u'/' + value.mid(1);
        const QString checked = co_await files->checked(joined);
        // Both remaining tests look at the path that checked() returned, not at the text the
        // browser sent. strict is for operations that rename, copy, move or trash the path itself,
        // where the root must not be the subject.
        if (SecurityUtils::isPrivate(checked, root))
            throw FileSystemException(QStringLiteral("This location is private"));
        if (strict && checked == root)
            throw FileSystemException(QStringLiteral("Storage cannot be changed"));
        co_return checked;
    }

    Task<QString> checkedFile(QString value) const {
        const QString path = co_await checkedPath(value, false);
        // QFileInfo::isFile follows links, so a link to a regular file would pass without the
        // second test. The look at the disk runs in a worker to keep the calling thread free.
        auto isFile = [path] { return QFileInfo(path).isFile() && !QFileInfo(path).isSymLink(); };
        if (!co_await inWorker(std::move(isFile)))
            throw FileSystemException(QStringLiteral("Not a file"));
        co_return path;
    }

    QJsonObject entriesJson(const LocalEntries& entries) const {
        QJsonArray list;
        for (const LocalEntry& entry : entries) {
            // Private entries are left out without a trace, so a browser cannot tell from the
            // listing that they exist.
            if (SecurityUtils::isPrivate(entry.path, root))
                continue;
            list.append(QJsonObject{{QStringLiteral("path"), rootRelative(entry.path)},
                                    {QStringLiteral("directory"), entry.isDirectory},
                                    {QStringLiteral("size"), entry.size},
                                    {QStringLiteral("modified"), entry.modified.toUTC().toString(Qt::ISODateWithMs)}});
        }
        return {{QStringLiteral("entries"), list}};
    }

    // The standard folders strictly inside the root that exist, root-relative. Touches the disk.
    QJsonArray placesJson(const QList<WebPeerPlace>& places) const {
        QJsonArray list;
        for (const WebPeerPlace& place : places) {
            const QString path = paths::normalised(place.path);
            // Root::excluded also drops a place that is the root itself, which the browser already
            // has as "/". The order of the places is kept.
            if (!paths::isWithin(path, root, paths::Root::excluded) || !QFileInfo(path).isDir())
                continue;
            list.append(QJsonObject{{QStringLiteral("label"), place.label}, {QStringLiteral("path"), rootRelative(path)}});
        }
        return list;
    }

    // Call this only after a change has succeeded. The folder sizes are invalidated before the
    // callback, so a listener that reloads at once does not find the old ones still marked as
    // good.
    void changedHere() {
        metrics->invalidate();
        if (options.changed)
            options.changed();
    }
};

namespace {

using StatePtr = std::shared_ptr<WebPeerApi::State>;

// Needs no edit permission. Headers are set before serveFile, which sends the answer. Only the
// exact value download=1 asks for an attachment; otherwise the inline type is used so that the
// browser can show the file.
Task<void> peerApiFile(StatePtr state, WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const QString path = co_await state->checkedFile(asked);
    http::Response& response = *call.response;
    const bool download = call.request->query().queryItemValue(QStringLiteral("download")) == u"1";
    const QByteArray type = download ? WebDownloadFeature::downloadType(path) : WebDownloadFeature::inlineType(path);
    for (const auto& [name, value] : userFileHeaders(type))
        response.setHeader(name, value);
    response.setHeader("Cache-Control", "no-store");
    http::ServeFileOptions options;
    if (download) {
        response.setHeader("Content-Disposition", contentDisposition("attachment", QFileInfo(path).fileName()));
        // A download is sent whole; only the inline form, which a player may seek in, keeps the
        // default range handling.
        options.ranges = false;
    }
    co_await http::serveFile(*call.request, response, path, type, options);
}

// Takes the raw body as one new file: the folder and name come from the query, the bytes go to a
// hidden part file beside the target, and a hard link then gives them their name. An existing file
// is not replaced.
Task<void> peerApiUpload(StatePtr state, WebCall call) {
    const QUrlQuery& query = call.request->query();
    const QString folderValue = query.hasQueryItem(QStringLiteral("path"))
                                    ? query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)
                                    : QStringLiteral("/");
    const QString folder = co_await state->checkedPath(folderValue, false);
    const QString name = LocalFilesService::validName(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded));
    const QString wanted = folder + u'/' + name;
    const QString target = co_await state->files->checked(wanted, true);
    // QFileInfo::exists follows links and says false for a dangling one, so the link test is
    // needed to count that name as taken. This early look spares receiving a body in vain; the
    // link call at the end is what decides.
    auto existsWork = [target] { return QFileInfo::exists(target) || QFileInfo(target).isSymLink(); };
    if (co_await inWorker(std::move(existsWork))) {
        {
            const QJsonObject refused = peerApiError(QStringLiteral("File already exists"));
            co_await answer(*call.response, 409, refused);
        }
        co_return;
    }
    bool known = false;
    // known stays false when the header is missing or not a number. A declared length of, say,
    // 5000000 is tested against the free room now; without one the test runs with 0 and the room
    // is watched while the body arrives.
    const qint64 declared = call.request->header("content-length").toLongLong(&known);
    const DiskRoom::StorageReader storage = state->options.storage;
    const qint64 length = known ? declared : 0;
    const std::optional<QString> noRoom = co_await DiskRoom::problem(folder, length, storage);
    if (noRoom) {
        const QJsonObject refused = peerApiError(*noRoom);
        co_await answer(*call.response, 507, refused);
        co_return;
    }
    // The part file lies in the target folder because a hard link cannot cross file systems. Its
    // leading dot makes checkedPath refuse it, so a browser cannot ask for an unfinished upload by
    // path.
    const QString part = folder + QStringLiteral("/.parvolan-%1.part").arg(QDateTime::currentMSecsSinceEpoch() * 1000);
    auto openWork = [part] {
        // O_EXCL makes a second upload that arrives at the same name, within the same millisecond,
        // fail instead of writing into the first one's file.
        const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw FileSystemException(QStringLiteral("Could not write the upload"), part, errno);
        return fd;
    };
    int fd = co_await inWorker(std::move(openWork));
    // C++ allows no co_await inside a catch block, so the exception is kept here and the clean-up
    // is awaited after it.
    std::exception_ptr failure;
    try {
        WebBodyFile into{fd, part, QStringLiteral("Could not write the upload"), std::nullopt};
        // A body without a length is watched as it comes, so it stops before the disk fills.
        if (!known)
            into.room.emplace(folder, storage);
        co_await writeWebBody(*call.request, into, state->options.bodySilence);
        // The file takes its name only once it is whole, and it keeps no name another file took
        // meanwhile.
        auto finish = [fd, part, target] {
            // The file is closed before it is linked because close can still report a failed
            // write. link fails with EEXIST when the target exists, where rename would silently
            // replace it; once it succeeds, the part name is only a second name and can go.
            const bool closed = ::close(fd) == 0;
            if (!closed)
                throw FileSystemException(QStringLiteral("Could not write the upload"), part, errno);
            if (::link(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
                throw FileSystemException(errno == EEXIST ? QStringLiteral("File already exists")
                                                          : QStringLiteral("Could not write the upload"),
                                          target, errno);
            ::unlink(QFile::encodeName(part).constData());
        };
        // From here finish closes the descriptor. Clearing the variable first keeps tidy from
        // closing the same number again, which another open may have been given by then.
        fd = -1;
        co_await inWorker(std::move(finish));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Runs after a failure at whatever stage: it closes the descriptor only if finish never
        // took it over, and removes the part file. The original exception then goes on to
        // peerApiHandle, which chooses the status.
        auto tidy = [fd, part] {
            if (fd >= 0)
                ::close(fd);
            ::unlink(QFile::encodeName(part).constData());
        };
        co_await inWorker(std::move(tidy));
        std::rethrow_exception(failure);
    }
    state->changedHere();
    const QJsonObject done{{QStringLiteral("ok"), true}};
    co_await answer(*call.response, 200, done);
}

// Runs one change named by sub. A failed step throws, so changedHere and the "ok" answer are
// reached only when the change went through.
Task<void> peerApiChange(StatePtr state, WebCall call, QString sub) {
    const WebJsonRead read = co_await readWebJsonObject(*call.request, kPeerApiBodyCharacters);
    if (read.fault)
        throw WebPeerBadRequest();
    const QJsonObject& body = read.object;
    LocalFilesService& files = *state->files;
    // Every value is read before any await: a temporary inside an awaited call is not safe here.
    const QString pathValue = textField(body, QStringLiteral("path"));
    // The same key is read twice with different fallbacks. Without "path", mkdir works in the root
    // "/", while rename, copy, move and trash get an empty text, which checkedPath refuses. The
    // type of the fields is tested whatever the operation, so a number in "id" fails a mkdir too.
    const QString folderValue = textField(body, QStringLiteral("path"), QStringLiteral("/"));
    const QString name = textField(body, QStringLiteral("name"));
    const QString destinationValue = textField(body, QStringLiteral("destination"));
    const QString id = textField(body, QStringLiteral("id"));
    if (sub == u"/mkdir") {
        const QString folder = co_await state->checkedPath(folderValue, false);
        co_await files.createFolder(folder, name);
    } else if (sub == u"/rename") {
        const QString path = co_await state->checkedPath(pathValue, true);
        const QString renamed = co_await files.rename(path, name);
        Q_UNUSED(renamed);
    } else if (sub == u"/copy" || sub == u"/move") {
        // The source is strict, so the root cannot be copied or moved; the destination is not, as
        // the root is a valid folder to put things in.
        const QString path = co_await state->checkedPath(pathValue, true);
        const QString destination = co_await state->checkedPath(destinationValue, false);
        const bool move = sub == u"/move";
        co_await files.transfer(path, destination, move);
    } else if (sub == u"/trash") {
        const QString path = co_await state->checkedPath(pathValue, true);
        const std::optional<QString> gone = co_await files.trash(path);
        Q_UNUSED(gone);
    } else if (sub == u"/restore") {
        // The id names an entry of the trash, not a path, so it goes to the file service without
        // checkedPath.
        co_await files.restoreTrash(id);
    } else if ((sub == u"/cast/start" || sub == u"/cast/control") && state->cast) {
        // Casting changes no file: no listing needs to reload.
        WebPeerCast& cast = *state->cast;
        WebPeerCastAnswer done;
        if (sub == u"/cast/start")
            done = co_await cast.start(body);
        else
            done = co_await cast.control(body);
        co_await answer(*call.response, done.status, done.body);
        // Returns before changedHere. Without a cast service the condition above is false and
        // these names end as an unknown operation.
        co_return;
    } else {
        {
            const QJsonObject refused = peerApiError(QStringLiteral("Unknown operation"));
            co_await answer(*call.response, 404, refused);
        }
        co_return;
    }
    state->changedHere();
    const QJsonObject done{{QStringLiteral("ok"), true}};
    co_await answer(*call.response, 200, done);
}

// Answers the GET requests. They are open to read permission except the trash list, which tests
// for edit itself.
Task<void> peerApiRead(StatePtr state, WebCall call, QString sub) {
    const QUrlQuery& query = call.request->query();
    const QString path = query.hasQueryItem(QStringLiteral("path"))
                             ? query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)
                             : QStringLiteral("/");
    const bool edit = call.browser && call.browser->permission == WebPermission::edit;
    http::Response& response = *call.response;
    if (sub == u"/hello") {
        // The places are fetched here and only the disk tests go to the worker, so the callback
        // runs on the calling side.
        const QList<WebPeerPlace> places = state->options.places ? state->options.places() : QList<WebPeerPlace>();
        auto placesWork = [state, places] { return state->placesJson(places); };
        const QJsonArray listed = co_await inWorker(std::move(placesWork));
        const QJsonObject hello{{QStringLiteral("permission"), edit ? QStringLiteral("edit") : QStringLiteral("read")},
                                {QStringLiteral("platform"), QStringLiteral("linux")},
                                {QStringLiteral("places"), listed}};
        co_await answer(response, 200, hello);
    } else if (sub == u"/storage") {
        // Figures are optional: with no reader, no result or an exception, the answer is still 200
        // with an empty object, and an exception is only logged.
        std::optional<QVariantMap> facts;
        if (state->options.storage) {
            try {
                facts = co_await state->options.storage();
            } catch (const std::exception& e) {
                LoggingService::info(QStringLiteral("No storage figures: ") + QString::fromUtf8(e.what()), kWebPeerApiTag);
            }
        }
        const QJsonObject figures = QJsonObject::fromVariantMap(facts.value_or(QVariantMap()));
        co_await answer(response, 200, figures);
    } else if (sub == u"/list") {
        const QString folder = co_await state->checkedPath(path, false);
        const LocalEntries entries = co_await state->files->list(folder);
        const QJsonObject listed = state->entriesJson(entries);
        co_await answer(response, 200, listed);
    } else if (sub == u"/index") {
        const LocalEntries entries = co_await state->files->index();
        const QJsonObject listed = state->entriesJson(entries);
        co_await answer(response, 200, listed);
    } else if (sub == u"/search") {
        const QString asked = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        std::optional<QJsonObject> found;
        if (state->options.contentSearch) {
            // The two functions handed to the content search apply the rules the listings follow:
            // only files strictly inside the root and not private, and no disk paths in the
            // results. root and state are captured by value so that both stay valid while the
            // search is running.
            const QString root = state->root;
            auto allowed = [root](const QString& file) {
                return paths::isWithin(file, root, paths::Root::excluded) && !SecurityUtils::isPrivate(file, root);
            };
            auto relative = [state](const QString& file) { return state->rootRelative(file); };
            const auto searching = state->options.contentSearch;
            // The task is kept in a named variable before it is awaited, so no temporary has to
            // live through the suspension.
            Task<std::optional<QJsonObject>> finding = searching(asked, std::move(relative), std::move(allowed));
            found = co_await std::move(finding);
        }
        if (found) {
            co_await answer(response, 200, *found);
            co_return;
        }
        QJsonArray names;
        // The fallback by name. A blank query skips building the index and answers empty lists, in
        // the same shape as a search without hits.
        if (!asked.trimmed().isEmpty()) {
            const FileIndex found = co_await state->files->buildIndex();
            for (const LocalEntry& entry : found.search(asked, true)) {
                // The limit counts hits that were let through, not entries looked at: if 5 of the
                // first 25 matches are private, the other 20 are still listed.
                if (names.size() >= kPeerApiSearchHits)
                    break;
                if (paths::isWithin(entry.path, state->root, paths::Root::excluded) &&
                    !SecurityUtils::isPrivate(entry.path, state->root))
                    names.append(SharedSearchHits::nameHit(entry, state->rootRelative(entry.path)));
            }
        }
        const QJsonObject hits{{QStringLiteral("names"), names}, {QStringLiteral("inside"), QJsonArray()}};
        co_await answer(response, 200, hits);
    } else if (sub == u"/folder-metrics") {
        const QString folder = co_await state->checkedPath(path, false);
        const FolderMetrics metrics = co_await state->metrics->load(folder);
        const QJsonObject sizes{{QStringLiteral("itemCount"), metrics.itemCount},
                                {QStringLiteral("totalBytes"), metrics.totalBytes},
                                {QStringLiteral("partial"), metrics.partial}};
        co_await answer(response, 200, sizes);
    } else if (sub == u"/trash-list") {
        if (!edit) {
            {
            const QJsonObject refused = peerApiError(QStringLiteral("Edit access required"));
            co_await answer(response, 403, refused);
        }
            co_return;
        }
        const QVariantList items = co_await state->files->trashItems();
        QJsonArray list;
        for (const QVariant& item : items) {
            QVariantMap map = item.toMap();
            // Replaces the disk path in the item with the root-relative one, so the answer does
            // not show where the root lies.
            map.insert(QStringLiteral("path"), state->rootRelative(map.value(QStringLiteral("path")).toString()));
            list.append(QJsonObject::fromVariantMap(map));
        }
        const QJsonObject trash{{QStringLiteral("items"), list}};
        co_await answer(response, 200, trash);
    } else if (sub == u"/file") {
        co_await peerApiFile(state, call);
    } else if (sub == u"/thumbnail" && state->options.thumbnail) {
        const QString asked = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        const QString file = co_await state->checkedFile(asked);
        co_await state->options.thumbnail(call, file);
    } else if (sub == u"/cast/targets" && state->cast) {
        const WebPeerCastAnswer listed = state->cast->targets();
        co_await answer(response, listed.status, listed.body);
    } else if (sub == u"/cast/state" && state->cast) {
        const QJsonObject now = state->cast->state();
        co_await answer(response, 200, now);
    } else {
        {
            const QJsonObject refused = peerApiError(QStringLiteral("Not found"));
            co_await answer(response, 404, refused);
        }
    }
}

// The single entry for requests. It holds its own StatePtr, so the State lives until the answer is
// done even if the WebPeerApi is destroyed meanwhile.
Task<void> peerApiHandle(StatePtr state, WebCall call) {
    state->ready();
    const QString path = call.request->path();
    http::Response& response = *call.response;
    if (path.startsWith(u"/peer-api/phone/")) {
        {
            const QJsonObject refused = peerApiError(QStringLiteral("No phone here"));
            co_await answer(response, 404, refused);
        }
        co_return;
    }
    // "/peer-api" has 9 characters, so "/peer-api/list" leaves "/list", with the slash the
    // handlers compare against.
    const QString sub = path.mid(9);
    const QByteArray& method = call.request->method();
    std::optional<QJsonObject> refusal;
    int refusalStatus = 400;
    // The three expected exceptions become a JSON refusal: 400 for a refused path or bad body, 507
    // for a full disk. They are only noted in the catch blocks, as nothing can be awaited there.
    // Other exceptions pass on to the caller.
    try {
        if (method == "POST") {
            if (!call.browser || call.browser->permission != WebPermission::edit) {
                {
            const QJsonObject refused = peerApiError(QStringLiteral("Edit access required"));
            co_await answer(response, 403, refused);
        }
                co_return;
            }
            if (sub == u"/upload")
                co_await peerApiUpload(state, call);
            else
                co_await peerApiChange(state, call, sub);
        } else if (method == "GET") {
            co_await peerApiRead(state, call, sub);
        } else {
            {
            const QJsonObject refused = peerApiError(QStringLiteral("Not found"));
            co_await answer(response, 404, refused);
        }
        }
    } catch (const FileSystemException& e) {
        refusal = peerApiError(e.message());
    } catch (const WebPeerBadRequest&) {
        refusal = peerApiError(QStringLiteral("Invalid request"));
    } catch (const NoDiskRoom& e) {
        refusal = peerApiError(QString::fromStdString(e.what()));
        refusalStatus = 507;
    }
    // Once headers are out the status can no longer change, so a failure in the middle of a file
    // adds no JSON to what was already sent.
    if (refusal && !response.headersSent())
        co_await answer(response, refusalStatus, *refusal);
}

} // namespace

// Only stores the options; the disk and the configured root are not looked at until the first
// request calls ready().
WebPeerApi::WebPeerApi(WebPeerApiOptions options) : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
}

WebPeerApi::~WebPeerApi() = default;

QList<WebRouteRow> WebPeerApi::routes() {
    // The handler captures the shared State rather than this, so the rows stay usable
    // independently of the feature object.
    const StatePtr state = m_state;
    return {{webRule(QStringLiteral("/peer-api/"), {}, true), [state](WebCall call) { return peerApiHandle(state, call); }}};
}

} // namespace parvolan
