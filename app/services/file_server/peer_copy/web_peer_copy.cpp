/*
 * Copies files of this computer to a connected device for a browser, either into a folder there or
 * through the device's Received inbox. start() checks the request, records a job in the shared
 * State and launches it detached; the browser then follows it by id with job() and can end it with
 * stop(). The running coroutine and the object share State and the job through shared pointers, so
 * a job may outlive its WebPeerCopy. Stopping is cooperative: stop() raises a flag that the
 * running copy polls. A job's final state is set through State::end(), where the first ending
 * wins.
 */
#include "app/services/file_server/peer_copy/web_peer_copy.h"

#include "app/core/async/detached.h"
#include "app/core/async/holds.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/transfers/transfer_center.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <chrono>

namespace parvolan {

namespace {

const QString kWebPeerCopyTag = QStringLiteral("WebPeerCopy");
// Fifteen minutes, 900000 ms, counted from a job's end and not from its start.
constexpr qint64 kKeepFinishedMs = 15 * 60 * 1000;
// A bound on finished jobs only in effect: prune() removes no running job, so the table may hold
// more while many run.
constexpr int kJobsKept = 32;
constexpr int kFolderLimit = 2000;

// Indexed by the number of a WebPeerCopyState, so the order here must match the order of that
// enum. An index past the end would give an empty string.
const QStringList kStateNames = {QStringLiteral("asking"), QStringLiteral("copying"), QStringLiteral("done"),
                                 QStringLiteral("partial"), QStringLiteral("stopped"), QStringLiteral("declined"),
                                 QStringLiteral("unanswered"), QStringLiteral("failed")};

// The device's refusals that mean this computer's access or link there is over.
bool accessOver(const PeerRequestException& e) {
    using Reason = PeerRequestException::Reason;
    return e.reason() == Reason::accessRevoked || e.reason() == Reason::sessionRevoked ||
           e.reason() == Reason::connectionEnded;
}

bool accessOver(const FileSystemException& e) {
    return e.reason() == FileSystemException::Reason::accessEnded;
}

// An unknown platform counts as no computer, and the callers then call the device a phone.
bool isComputer(const std::optional<QString>& platform) {
    return platform && (*platform == u"macos" || *platform == u"windows" || *platform == u"linux");
}

// Folder mode needs an open link with edit permission. A device without that falls back to its
// inbox, and one with neither gets no mode and is left out of the targets.
std::optional<WebPeerCopyMode> modeOf(const ConnectedDevice& device, const DeviceHub& hub) {
    if (device.client && !device.client->closed() && hub.isOpen(device.client.get()) &&
        device.client->permission() == PeerPermission::edit)
        return WebPeerCopyMode::folder;
    if (device.features.contains(QStringLiteral("inbox")))
        return WebPeerCopyMode::received;
    return std::nullopt;
}

// "/a/b/" gives "b". The root "/" has no segments and comes back unchanged.
QString baseName(const QString& path) {
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

// Whether `scope` equals `folder` or holds it.
bool within(const QString& folder, const QString& scope) {
    // The slash added to the scope keeps "/Docs2" from counting as inside "/Docs".
    return folder == scope || scope == u"/" || folder.startsWith(scope + u'/');
}

// "/a/b" gives "/a", while "/a" has its only slash at 0 and gives "/". The root is its own parent.
QString parentOf(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

// The words for where the files go.
QString whereText(const WebPeerCopyJob& job) {
    if (!job.folder)
        return QStringLiteral("Received on %1").arg(job.deviceName);
    if (*job.folder == u"/")
        return job.deviceName;
    return QStringLiteral("%1 on %2").arg(baseName(*job.folder), job.deviceName);
}

QString whatText(const WebPeerCopyJob& job) {
    return job.files.size() == 1 ? baseName(job.files.first().path) : QStringLiteral("%1 files").arg(job.files.size());
}

// The index counts from 0 and the text from 1: index 0 of 3 files reads "Copying 1 of 3 files".
QString copyingText(const WebPeerCopyJob& job, int index) {
    if (job.files.size() == 1)
        return QStringLiteral("Copying %1 to %2").arg(baseName(job.files.first().path), whereText(job));
    return QStringLiteral("Copying %1 of %2 files to %3").arg(index + 1).arg(job.files.size()).arg(whereText(job));
}

// The peer link's own failures that mean the device is gone, not that one file failed.
bool connectionGone(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr can be told. The pointer must not be null
    // here, so callers pass it only after a failure.
    try {
        std::rethrow_exception(error);
    } catch (const PeerAccessException&) {
        return true;
    } catch (const PeerNetworkException&) {
        // Also a road this program is kept off (LocalNetworkBlocked is one).
        return true;
    } catch (const PeerRequestException& e) {
        return accessOver(e);
    } catch (const FileSystemException& e) {
        return accessOver(e);
    } catch (...) {
        // Any other failure is one file's, not the device's: the caller counts it so.
    }
    return false;
}

// The same refusal can arrive as either of two exception types, so both are asked.
bool alreadyThere(const std::exception_ptr& error) {
    return holds<PeerRequestException>(error, [](const PeerRequestException& e) {
               return e.reason() == PeerRequestException::Reason::alreadyExists;
           }) ||
           holds<FileSystemException>(error, [](const FileSystemException& e) {
               return e.reason() == FileSystemException::Reason::alreadyExists;
           });
}

} // namespace

QJsonObject WebPeerTarget::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("kind"), isComputer(device.platform) ? QStringLiteral("computer") : QStringLiteral("phone")},
            {QStringLiteral("mode"), mode == WebPeerCopyMode::folder ? QStringLiteral("folder") : QStringLiteral("received")}};
}

// The job as the browser polls it. The owner and the disk paths of the files are not among its
// fields.
QJsonObject WebPeerCopyJob::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("device"), deviceName);
    json.insert(QStringLiteral("kind"), kind == VelkDeviceKind::computer ? QStringLiteral("computer") : QStringLiteral("phone"));
    json.insert(QStringLiteral("mode"), mode == WebPeerCopyMode::folder ? QStringLiteral("folder") : QStringLiteral("received"));
    json.insert(QStringLiteral("folder"), folder ? QJsonValue(*folder) : QJsonValue());
    json.insert(QStringLiteral("state"), kStateNames.value(int(state)));
    json.insert(QStringLiteral("finished"), !running());
    // A finished job no longer reports stopping, even though its flag stays set.
    json.insert(QStringLiteral("stopping"), stopping && running());
    json.insert(QStringLiteral("files"), int(files.size()));
    json.insert(QStringLiteral("copied"), copied);
    json.insert(QStringLiteral("skipped"), skipped);
    json.insert(QStringLiteral("failed"), failed);
    json.insert(QStringLiteral("bytes"), bytes);
    json.insert(QStringLiteral("total"), total);
    json.insert(QStringLiteral("current"), current);
    json.insert(QStringLiteral("message"), message);
    return json;
}

// What the object and its running jobs share. hub, sends and options.transfers are plain pointers
// that this struct does not own, so code that resumes after a co_await must test dropped before it
// uses them.
struct WebPeerCopy::State {
    DeviceHub* hub = nullptr;
    DeviceSends* sends = nullptr;
    WebPeerCopyOptions options;
    QString salt;
    QHash<QString, std::shared_ptr<WebPeerCopyJob>> jobs;
    bool dropped = false;

    // A steady clock, so a change of the computer's time neither expires jobs early nor keeps them
    // longer. The values are good only for differences, and options.nowMs can replace the source.
    qint64 now() const {
        if (options.nowMs)
            return options.nowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Built anew on each call from the devices connected at that moment, so nothing here goes
    // stale and a device that has left simply has no entry.
    QList<WebPeerTarget> targets() const {
        QList<WebPeerTarget> out;
        if (dropped)
            return out;
        for (const ConnectedDevice& device : hub->devices()) {
            const std::optional<WebPeerCopyMode> mode = modeOf(device, *hub);
            if (!mode)
                continue;
            // The browser gets a salted hash in place of the device key. The salt is drawn once
            // per WebPeerCopy, so an id stays the same across calls but means nothing to another
            // instance.
            const QByteArray digest =
                QCryptographicHash::hash((salt + u'\n' + device.key).toUtf8(), QCryptographicHash::Sha256);
            out.append({QString::fromLatin1(digest.toHex()), device, *mode});
        }
        return out;
    }

    // Returns a copy, which stays usable across a co_await but does not follow later changes of
    // the device. start() therefore asks again after its wait.
    WebPeerTarget target(const QString& id) const {
        for (const WebPeerTarget& target : targets())
            if (target.id == id)
                return target;
        throw WebPeerCopyException(404, QStringLiteral("That device is not connected"));
    }

    // The first ending stands. If stop() ended a job that was still asking, the SendStopped that
    // arrives later finds it no longer running and cannot change its state or message. endedAtMs
    // is set here, and prune() relies on finished jobs having it.
    void end(WebPeerCopyJob& job, WebPeerCopyState state, const QString& message) {
        if (!job.running())
            return;
        job.state = state;
        job.message = message;
        job.current.clear();
        job.endedAtMs = now();
    }

    // Drops finished jobs by age first, then by number. It runs when a job is looked up or
    // started, not on a timer.
    void prune() {
        const qint64 at = now();
        for (auto it = jobs.begin(); it != jobs.end();) {
            const WebPeerCopyJob& job = **it;
            // erase() gives the next valid iterator, so the loop advances by hand only when it
            // keeps the job.
            if (!job.running() && job.endedAtMs && at - *job.endedAtMs > kKeepFinishedMs)
                it = jobs.erase(it);
            else
                ++it;
        }
        // Each round removes the finished job that ended first: with 35 jobs of which 5 are
        // finished, 3 go and 32 stay.
        while (jobs.size() > kJobsKept) {
            std::shared_ptr<WebPeerCopyJob> oldest;
            for (const auto& job : std::as_const(jobs))
                if (!job->running() && (!oldest || *job->endedAtMs < *oldest->endedAtMs))
                    oldest = job;
            // Only running jobs are left, and without this exit the loop would not end.
            if (!oldest)
                break;
            jobs.remove(oldest->id);
        }
    }
};

WebPeerCopy::WebPeerCopy(DeviceHub& hub, DeviceSends& sends, WebPeerCopyOptions options)
    : m_state(std::make_shared<State>()) {
    m_state->hub = &hub;
    m_state->sends = &sends;
    m_state->options = std::move(options);
    m_state->salt = SecurePeerClient::newId();
}

WebPeerCopy::~WebPeerCopy() {
    stopAll();
    // Jobs still in flight keep State alive, but the hub, the sends and the transfer list may go
    // once this object has. The flag tells those jobs to leave them alone.
    m_state->dropped = true;
}

QList<WebPeerTarget> WebPeerCopy::targets() const {
    return m_state->targets();
}

// When the device shares only certain folders, its root is just the place above them and takes no
// files. Without such a list the root is a folder like the others.
bool WebPeerCopy::canAddTo(const SecurePeerClient& client, const QString& folder) {
    return client.permission() == PeerPermission::edit && (!client.peerScope() || folder != u"/");
}

// Brings a browser's folder text into the one form used for comparing: a leading slash, single
// slashes and none at the end. "/a//b/" becomes "/a/b", and an empty text means the root. Anything
// refused gives no value, which callers answer with 400.
std::optional<QString> WebPeerCopy::remoteFolder(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("/");
    if (!text.startsWith(u'/') || text.size() > 1024 || text.contains(u'\\'))
        return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    const QStringList segments = text.split(u'/', Qt::SkipEmptyParts);
    // A leading dot rules out "." and ".." as well as hidden names, so a path cannot climb out of
    // its folder by its segments.
    for (const QString& segment : segments)
        if (segment.startsWith(u'.'))
            return std::nullopt;
    return u'/' + segments.join(u'/');
}

// Turns a failure into words for the browser. Refusals that mean the access is over read as a lost
// connection, other refusals keep the device's own words, and one with an empty message falls
// through to the general text at the end. The error must not be null.
QString WebPeerCopy::problemText(std::exception_ptr error, const QString& deviceName) {
    const QString gone = QStringLiteral("%1 is no longer connected").arg(deviceName);
    try {
        std::rethrow_exception(error);
    } catch (const PeerAccessException&) {
        return gone;
    } catch (const PeerStateException&) {
        return gone;
    } catch (const PeerNetworkException&) {
        return QStringLiteral("Can't reach %1. Keep both on the same Wi-Fi and try again").arg(deviceName);
    } catch (const PeerRequestException& e) {
        // The device's own refusal of one file, in its words.
        if (accessOver(e))
            return gone;
        if (!e.message().isEmpty())
            return e.message();
    } catch (const FileSystemException& e) {
        if (accessOver(e))
            return gone;
        if (!e.message().isEmpty())
            return e.message();
    } catch (const PeerFormatException&) {
        return QStringLiteral("Can't reach %1. Keep both on the same Wi-Fi and try again").arg(deviceName);
    } catch (...) {
    }
    return QStringLiteral("Something went wrong. Try again");
}

// Lists one remote folder for the browser's folder picker, with the trail to it and its parent.
// Failures of the listing itself become a 502 with words from problemText(), while bad requests
// throw before the device is asked.
Task<QJsonObject> WebPeerCopy::folders(QString deviceId, QString path) {
    const std::shared_ptr<State> state = m_state;
    const WebPeerTarget target = state->target(deviceId);
    const QString name = target.device.name;
    if (target.mode != WebPeerCopyMode::folder || !target.device.client)
        throw WebPeerCopyException(409, QStringLiteral("Files go to the Received folder on %1").arg(name));
    const std::optional<QString> folder = remoteFolder(path);
    if (!folder)
        throw WebPeerCopyException(400, QStringLiteral("That folder is not valid"));
    const std::shared_ptr<SecurePeerClient> client = target.device.client;
    QList<RemoteEntry> entries;
    try {
        entries = co_await remoteList(client, *folder);
    } catch (...) {
        throw WebPeerCopyException(502, problemText(std::current_exception(), name));
    }
    QList<RemoteEntry> directories;
    for (const RemoteEntry& entry : entries)
        if (entry.directory && remoteFolder(entry.path) == entry.path)
            directories.append(entry);
    // Sorted without regard to case, and before the cut below, so a very long list keeps the first
    // 2000 by name.
    std::sort(directories.begin(), directories.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
        return baseName(a.path).toLower() < baseName(b.path).toLower();
    });
    QJsonArray folderList;
    for (const RemoteEntry& entry : directories.mid(0, kFolderLimit))
        folderList.append(QJsonObject{{QStringLiteral("name"), baseName(entry.path)}, {QStringLiteral("path"), entry.path}});

    const std::optional<QStringList>& scopes = client->peerScope();
    QJsonArray crumbs{QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("path"), QStringLiteral("/")}}};
    if (*folder != u"/") {
        QString base = QStringLiteral("/");
        if (scopes) {
            // The first shared folder that holds this one becomes a single crumb, because the
            // levels above it are not shared. With the scope "/data/Docs" and the folder
            // "/data/Docs/a/b" the trail is the device, Docs, a, b.
            for (const QString& scope : *scopes) {
                if (within(*folder, scope)) {
                    crumbs.append(QJsonObject{{QStringLiteral("name"), baseName(scope)}, {QStringLiteral("path"), scope}});
                    base = scope;
                    break;
                }
            }
        }
        // Past the base and its slash: for "/data/Docs/a/b" with the base "/data/Docs" (10
        // characters), mid(11) gives "a/b". When the folder is the scope itself nothing is left
        // and no more crumbs follow.
        const QString below = base == u"/" ? folder->mid(1) : folder->mid(base.size() + 1);
        QString walked = base == u"/" ? QString() : base;
        for (const QString& segment : below.split(u'/', Qt::SkipEmptyParts)) {
            walked += u'/' + segment;
            crumbs.append(QJsonObject{{QStringLiteral("name"), segment}, {QStringLiteral("path"), walked}});
        }
    }
    // Stays a JSON null at the root, which has no parent.
    QJsonValue parent;
    if (*folder != u"/") {
        QString up = parentOf(*folder);
        // Going up from a shared folder would land on a level that is not shared, so it leads to
        // the root instead: with the scope "/data/Docs", the parent of "/data/Docs" is "/" and not
        // "/data".
        if (scopes && std::none_of(scopes->begin(), scopes->end(), [&](const QString& s) { return within(up, s); }))
            up = QStringLiteral("/");
        parent = up;
    }
    co_return QJsonObject{{QStringLiteral("device"), name},
                          {QStringLiteral("path"), *folder},
                          {QStringLiteral("parent"), parent},
                          {QStringLiteral("crumbs"), crumbs},
                          {QStringLiteral("canAdd"), canAddTo(*client, *folder)},
                          {QStringLiteral("folders"), folderList}};
}

namespace {

using StatePtr = std::shared_ptr<WebPeerCopy::State>;

} // namespace

// The two ways a job runs; free functions over the shared state, so a job outlives its owner.
Task<void> runWebPeerCopyJob(StatePtr state, std::shared_ptr<WebPeerCopyJob> job);

// Checks the request, reads the file sizes, checks the device again, and only then records and
// launches the job. The returned job is the live one and usually still running; later failures
// show in its state, not as exceptions. Refusals throw WebPeerCopyException with the status to
// answer.
Task<std::shared_ptr<const WebPeerCopyJob>> WebPeerCopy::start(QString deviceId, std::optional<QString> folder,
                                                               QString owner, QStringList files) {
    // A share of its own, since the object may be gone when the co_await below resumes. In that
    // case dropped is set, the second target() call finds no devices and throws, and no job is
    // made.
    const std::shared_ptr<State> state = m_state;
    // Comes before the limit check, so a file picked twice counts once and is copied once.
    files.removeDuplicates();
    if (files.isEmpty())
        throw WebPeerCopyException(400, QStringLiteral("Pick one or more files"));
    if (files.size() > kFileLimit)
        throw WebPeerCopyException(400, QStringLiteral("Copy up to 500 files at a time"));
    WebPeerTarget target = state->target(deviceId);
    const QString name = target.device.name;
    std::optional<QString> normal;
    // A given folder asks for folder mode. Without one the files go to Received, which needs the
    // inbox feature even if the device would also take a folder copy.
    if (folder) {
        if (target.mode != WebPeerCopyMode::folder || !target.device.client)
            throw WebPeerCopyException(409, QStringLiteral("Files go to the Received folder on %1").arg(name));
        normal = remoteFolder(*folder);
        if (!normal)
            throw WebPeerCopyException(400, QStringLiteral("That folder is not valid"));
        if (!canAddTo(*target.device.client, *normal))
            throw WebPeerCopyException(403, QStringLiteral("Pick a folder %1 shared to copy into").arg(name));
    } else if (!target.device.features.contains(QStringLiteral("inbox"))) {
        throw WebPeerCopyException(400, QStringLiteral("Pick a folder to copy into"));
    }
    // Holds its own copy of the list, because it runs on a worker while this coroutine is
    // suspended. An entry that is not a regular file yields no size, and the positions still match
    // those of the files.
    auto sizesWork = [files] {
        QList<std::optional<qint64>> sizes;
        for (const QString& file : files) {
            const QFileInfo info(file);
            sizes.append(info.isFile() ? std::optional<qint64>(info.size()) : std::nullopt);
        }
        return sizes;
    };
    const QList<std::optional<qint64>> sizes = co_await inWorker(std::move(sizesWork));
    QList<WebPeerCopyFile> sized;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // One missing file refuses the whole request, before anything is recorded or sent.
        if (!sizes[i])
            throw WebPeerCopyException(400, QStringLiteral("%1 is no longer here").arg(QFileInfo(files[i]).fileName()));
        sized.append({files[i], *sizes[i]});
    }
    // The device may have gone while the sizes were read; the job takes it as it is now.
    target = state->target(deviceId);
    state->prune();
    int running = 0;
    int mine = 0;
    // No co_await lies between this count and the insert below. A suspension in between would let
    // another start() pass on the same count and exceed the limits.
    for (const auto& job : std::as_const(state->jobs)) {
        if (!job->running())
            continue;
        ++running;
        if (job->owner == owner)
            ++mine;
    }
    if (running >= kRunningLimit || mine >= kRunningPerOwner)
        throw WebPeerCopyException(429, QStringLiteral("Wait for the copy on its way to finish"));

    auto job = std::make_shared<WebPeerCopyJob>();
    job->id = SecurePeerClient::newId();
    job->owner = owner;
    job->deviceName = target.device.name;
    job->device = target.device;
    job->kind = isComputer(target.device.platform) ? VelkDeviceKind::computer : VelkDeviceKind::phone;
    // Follows what was asked for, not target.mode: a device open for folder copies still gets a
    // received job when no folder was given.
    job->mode = normal ? WebPeerCopyMode::folder : WebPeerCopyMode::received;
    job->folder = normal;
    job->files = sized;
    for (const WebPeerCopyFile& file : sized)
        job->total += file.size;
    // Only a received job starts as asking, since there a person has to accept it. stop() relies
    // on this state to mean that nothing has been sent.
    if (job->mode == WebPeerCopyMode::received) {
        job->state = WebPeerCopyState::asking;
        job->message = QStringLiteral("Waiting for %1 to say yes").arg(job->deviceName);
    } else {
        job->state = WebPeerCopyState::copying;
        job->message = copyingText(*job, 0);
    }
    // Recorded before it is launched, so job() and stop() can find it however far the run gets at
    // once.
    state->jobs.insert(job->id, job);
    startDetached(runWebPeerCopyJob(state, job), kWebPeerCopyTag);
    co_return job;
}

// An unknown id and another owner's job both give null, so a caller cannot tell them apart.
std::shared_ptr<const WebPeerCopyJob> WebPeerCopy::job(const QString& id, const QString& owner) {
    m_state->prune();
    const std::shared_ptr<WebPeerCopyJob> found = m_state->jobs.value(id);
    if (!found || found->owner != owner)
        return nullptr;
    return found;
}

// Gives the job back even if it had already finished, and null only when job() does not find it
// for this owner.
std::shared_ptr<const WebPeerCopyJob> WebPeerCopy::stop(const QString& id, const QString& owner) {
    if (!job(id, owner))
        return nullptr;
    const std::shared_ptr<WebPeerCopyJob> found = m_state->jobs.value(id);
    if (found->running()) {
        found->stopping = true;
        // While asking, nothing has gone out, so the job can end at once. A job that is copying
        // ends later, when its coroutine sees the flag, and until then it reports stopping.
        if (found->state == WebPeerCopyState::asking)
            m_state->end(*found, WebPeerCopyState::stopped,
                         QStringLiteral("Stopped. Nothing was sent to %1").arg(found->deviceName));
    }
    return found;
}

void WebPeerCopy::stopAll() {
    for (const auto& job : std::as_const(m_state->jobs))
        if (job->running())
            stop(job->id, job->owner);
}

void WebPeerCopy::stopOwnedBy(const QSet<QString>& owners) {
    for (const auto& job : std::as_const(m_state->jobs))
        if (job->running() && owners.contains(job->owner))
            stop(job->id, job->owner);
}

// --- Running a job ------------------------------------------------------------------------------

namespace {

// Sends the whole list as one offer and turns the outcome into a final state. Apart from the
// progress callback, the job changes only after the send has returned or thrown.
Task<void> sendToReceived(StatePtr state, std::shared_ptr<WebPeerCopyJob> job) {
    SendTarget target;
    target.id = job->device.key;
    target.name = job->deviceName;
    target.kind = job->kind;
    target.connected = true;
    target.canReceive = job->device.features.contains(QStringLiteral("inbox"));
    target.device = job->device;
    QStringList paths;
    for (const WebPeerCopyFile& file : job->files)
        paths.append(file.path);
    const std::function<bool()> cancelled = [job] { return job->stopping; };
    const std::function<void(qint64, qint64)> progress = [job](qint64 sent, qint64 total) {
        // A report that arrives after stop() ended the job must not set it back to copying,
        // because this state is written directly and not through end(). The first report on a
        // running job is what moves it on from asking.
        if (!job->running())
            return;
        job->state = WebPeerCopyState::copying;
        job->bytes = sent;
        job->total = total;
        job->message = QStringLiteral("Sending %1 to %2").arg(whatText(*job), whereText(*job));
    };
    std::exception_ptr failure;
    try {
        // Must come before sends is touched, as it may be gone by then. The exception takes the
        // same way as a real lack of connection.
        if (state->dropped)
            throw SendNotConnected();
        if (state->options.sendReceived)
            co_await state->options.sendReceived(target, paths, cancelled, progress);
        else
            co_await state->sends->send(target, paths, cancelled, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    const QString name = job->deviceName;
    if (!failure) {
        job->copied = int(job->files.size());
        job->bytes = job->total;
        state->end(*job, WebPeerCopyState::done, QStringLiteral("Sent %1 to %2").arg(whatText(*job), whereText(*job)));
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const SendPartial& e) {
        // With 5 files offered and 3 saved, copied becomes 3 and failed 2, and the job ends as
        // partial.
        job->copied = e.saved();
        job->failed = e.offered() - e.saved();
        state->end(*job, WebPeerCopyState::partial,
                   QStringLiteral("Sent %1 of %2 files to %3").arg(e.saved()).arg(e.offered()).arg(whereText(*job)));
    } catch (const SendStopped&) {
        state->end(*job, WebPeerCopyState::stopped,
                   QStringLiteral("Stopped sending to %1. Files that already went stay there").arg(name));
    } catch (const SendUnanswered&) {
        state->end(*job, WebPeerCopyState::unanswered, QStringLiteral("%1 did not answer").arg(name));
    } catch (const InboxUnanswered&) {
        state->end(*job, WebPeerCopyState::unanswered, QStringLiteral("%1 did not answer").arg(name));
    } catch (const InboxDeclined&) {
        state->end(*job, WebPeerCopyState::declined, QStringLiteral("%1 said no").arg(name));
    } catch (const SendNeedsUpdate&) {
        state->end(*job, WebPeerCopyState::failed, QStringLiteral("Update Parvolan on %1 first").arg(name));
    } catch (const SendNotConnected&) {
        state->end(*job, WebPeerCopyState::failed, QStringLiteral("%1 is not connected").arg(name));
    } catch (...) {
        state->end(*job, WebPeerCopyState::failed,
                   job->stopping ? QStringLiteral("Stopped sending to %1").arg(name)
                                 : WebPeerCopy::problemText(std::current_exception(), name));
    }
}

// Uploads the files one after another over one link. It needs a client and a folder:
// runWebPeerCopyJob() checks the first, and start() sets the second for folder jobs. If the first
// listing fails, the exception leaves this function and the caller ends the job.
Task<void> copyIntoFolder(StatePtr state, std::shared_ptr<WebPeerCopyJob> job) {
    const std::shared_ptr<SecurePeerClient> client = job->device.client;
    const QString folder = *job->folder;
    const QString name = job->deviceName;
    QSet<QString> existing;
    const QList<RemoteEntry> listed = co_await remoteList(client, folder);
    // Names are compared trimmed and in lower case, so "Photo.JPG" counts as present when
    // "photo.jpg" is there.
    for (const RemoteEntry& entry : listed)
        existing.insert(baseName(entry.path).trimmed().toLower());
    std::optional<QString> problem;
    // The bytes of files already dealt with, whether copied, skipped or failed, so that progress
    // runs towards the total. With files of 10, 20 and 30 bytes and the second one skipped, the
    // third starts at 30.
    qint64 before = 0;
    for (int index = 0; index < job->files.size(); ++index) {
        if (job->stopping)
            break;
        const WebPeerCopyFile file = job->files[index];
        const QString fileName = QFileInfo(file.path).fileName();
        job->current = fileName;
        job->message = copyingText(*job, index);
        // Also catches two picked files of the same name from different folders: the first one's
        // name is added after its upload, so the second is skipped and does not overwrite it.
        if (existing.contains(fileName.trimmed().toLower())) {
            ++job->skipped;
            before += file.size;
            job->bytes = before;
            continue;
        }
        // A device that does not announce "bigfiles" gets no file above the limit. It counts as
        // failed without an upload, and the loop goes on with the smaller ones.
        if (file.size > WebPeerCopy::kOldDeviceFileLimit && !client->peerFeatures().contains(QStringLiteral("bigfiles"))) {
            ++job->failed;
            if (!problem)
                problem = QStringLiteral("Files over 2 GB go only to Received");
            before += file.size;
            continue;
        }
        // The transfer list is optional, and null here means that no entry is made for this file.
        TransferCenter* const transfers = state->dropped ? nullptr : state->options.transfers;
        const QString transfer =
            transfers ? transfers->begin(fileName, name, VelkTransferDirection::sent, file.size) : QString();
        qint64 sent = 0;
        const std::function<bool()> cancelled = [job] { return job->stopping; };
        // sent is captured by reference, which holds because the upload is awaited within this
        // same round of the loop. before is copied, so the callback keeps the offset of its own
        // file.
        const std::function<void(qint64, qint64)> progress = [job, before, &sent, transfers, transfer, state](qint64 bytes,
                                                                                                             qint64 total) {
            sent = bytes;
            job->bytes = before + bytes;
            if (transfers && !state->dropped)
                transfers->update(transfer, bytes, total);
        };
        std::exception_ptr failure;
        try {
            co_await upload(client, file.path, folder, cancelled, progress);
        } catch (...) {
            failure = std::current_exception();
        }
        // Asked again because the owner may have gone during the upload, and the pointer taken
        // before it would then be stale.
        const bool listed = transfers && !state->dropped;
        if (!failure) {
            if (listed)
                transfers->update(transfer, file.size, file.size, VelkTransferState::done);
            ++job->copied;
            existing.insert(fileName.trimmed().toLower());
            before += file.size;
            job->bytes = before;
            continue;
        }
        if (listed)
            transfers->update(transfer, sent, file.size, VelkTransferState::stopped);
        // Comes before the failure is sorted, since a cancelled upload also arrives as an
        // exception and must not count as a failed file.
        if (job->stopping)
            break;
        // The name was not in the first listing, yet the device says it exists, for example
        // because it was added meanwhile. It counts as skipped, like a name known beforehand.
        if (alreadyThere(failure)) {
            ++job->skipped;
            before += file.size;
            continue;
        }
        if (client->closed() || connectionGone(failure)) {
            // With the device gone, this file and all after it fail together: at index 2 of 5
            // files, 3 are added. This problem replaces an earlier one, as it explains why the
            // copy ended.
            job->failed += int(job->files.size()) - index;
            problem = WebPeerCopy::problemText(failure, name);
            break;
        }
        ++job->failed;
        // Only the first problem is kept, and the loop goes on with the next file.
        if (!problem)
            problem = WebPeerCopy::problemText(failure, name);
        before += file.size;
    }
    const int files = int(job->files.size());
    const QString where = whereText(*job);
    // The order of these cases matters, as each one relies on those before it having failed.
    // Stopping comes first, so a stopped job is not reported as partial or failed.
    if (job->stopping) {
        state->end(*job, WebPeerCopyState::stopped,
                   job->copied == 0 ? QStringLiteral("Stopped. Nothing was copied to %1").arg(name)
                                    : QStringLiteral("Stopped. %1 of %2 files were copied to %3")
                                          .arg(job->copied)
                                          .arg(files)
                                          .arg(where));
    } else if (job->failed == 0 && job->skipped == 0) {
        state->end(*job, WebPeerCopyState::done, QStringLiteral("Copied %1 to %2").arg(whatText(*job), where));
    } else if (job->failed == 0 && job->copied == 0) {
        state->end(*job, WebPeerCopyState::done,
                   files == 1 ? QStringLiteral("%1 is already in %2").arg(baseName(job->files.first().path), where)
                              : QStringLiteral("These files are already in %1").arg(where));
    } else if (job->failed == 0) {
        state->end(*job, WebPeerCopyState::done,
                   QStringLiteral("Copied %1 %2 to %3. %4 %5 already there")
                       .arg(job->copied)
                       .arg(job->copied == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(where)
                       .arg(job->skipped)
                       .arg(job->skipped == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    } else if (job->copied == 0) {
        // Reached when files failed and none were copied, even if some were skipped. Each place
        // that raises failed also sets problem, so the fallback text is only a reserve.
        state->end(*job, WebPeerCopyState::failed, problem.value_or(QStringLiteral("Could not copy to %1").arg(name)));
    } else {
        // With 5 files, 3 copied, 1 skipped and 1 failed, this reads "Copied 3 of 5 files to" the
        // place, followed by the problem.
        state->end(*job, WebPeerCopyState::partial,
                   QStringLiteral("Copied %1 of %2 files to %3. ").arg(job->copied).arg(files).arg(where) +
                       problem.value_or(QStringLiteral("%1 could not be copied").arg(job->failed)));
    }
}

} // namespace

// The outermost frame of a detached job, with no caller waiting for an exception. Whatever escapes
// the two ways of copying ends the job as failed here, so it cannot stay running and hold a place
// in the limits of start(). If the job has already ended, end() leaves it as it is.
Task<void> runWebPeerCopyJob(StatePtr state, std::shared_ptr<WebPeerCopyJob> job) {
    try {
        if (job->mode == WebPeerCopyMode::folder && job->device.client)
            co_await copyIntoFolder(state, job);
        else
            co_await sendToReceived(state, job);
    } catch (...) {
        state->end(*job, WebPeerCopyState::failed, WebPeerCopy::problemText(std::current_exception(), job->deviceName));
    }
}

} // namespace parvolan
