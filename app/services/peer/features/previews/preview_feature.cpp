/*
 * Receives a preview from another device in two requests joined by a one-use grant. The first asks
 * the owner and, on a yes, stores a ticket under a fresh grant; the second takes that ticket out,
 * writes the body to a private folder chunk by chunk and opens the viewer. Sessions are looked up
 * again after waiting for the owner, a chunk or the viewer, since they may have ended meanwhile.
 * Folder work runs in workers. The copy is dropped after a failed upload, or else once the
 * viewer's `closed` completes.
 */
#include "app/services/peer/features/previews/preview_feature.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("PreviewFeature");
const QString kInterrupted = QStringLiteral("Transfer interrupted");
const QString kIncomplete = QStringLiteral("Transfer incomplete");
const QString kDisconnected = QStringLiteral("Device disconnected");

// sendPreview reads this key from a refused upload and throws the sentence as its own message.
QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

// A fresh private folder for one incoming preview, inside "<identity>/previews".
QString makeIncoming(const QString& identity) {
    const QString parent = identity + QStringLiteral("/previews");
    if (!QDir().mkpath(parent))
        throw FileSystemException(QStringLiteral("Could not create the folder"), parent);
    // Set at every call, because mkpath leaves the rights of a folder that already exists as they
    // are.
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryDir made(parent + QStringLiteral("/incoming-XXXXXX"));
    if (!made.isValid())
        throw FileSystemException(QStringLiteral("Could not create the folder"), parent);
    // Otherwise the folder would vanish with `made` on return; from here the caller has to delete
    // it.
    made.setAutoRemove(false);
    return made.path();
}

// Opens and closes the file for each piece, so no handle stays open between worker calls. Empty
// bytes just create the file; a short write or a failed flush throws.
void appendTo(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append) || out.write(bytes) != bytes.size() || !out.flush())
        throw FileSystemException(out.errorString(), file);
}

void removeFolder(const QString& folder) {
    QDir(folder).removeRecursively();
}

Task<void> dropFolder(QString folder) {
    auto removing = std::bind_front(&removeFolder, folder);
    co_await inWorker(std::move(removing));
}

// The copy goes once the viewer let it go, whenever that is.
Task<void> dropWhenClosed(toolkit::Completer<void> closed, QString folder) {
    // A viewer that failed must not keep the folder from being deleted below.
    try {
        co_await closed;
    } catch (...) {
        LoggingService::warning(QStringLiteral("A preview's viewer ended with a failure"), kTag,
                                std::current_exception());
    }
    co_await dropFolder(std::move(folder));
}

// Takes 0 up to 2^53, the range in which a double holds each whole number exactly. 12 gives 12;
// 12.5, -1 and the string "12" give nothing.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > 9'007'199'254'740'992.0 || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

// Whether the viewer came up; a failed open is logged and counts as not up.
Task<bool> upWhenOpened(toolkit::Completer<void> opening) {
    try {
        co_await opening;
        co_return true;
    } catch (...) {
        LoggingService::info(QStringLiteral("A preview's viewer did not open: ") + LogError(std::current_exception()).text,
                             kTag);
    }
    co_return false;
}

} // namespace

PreviewLaunch previewNotShown(const QString& why) {
    PreviewLaunch none;
    none.opened.completeError(std::make_exception_ptr(FileSystemException(why)));
    // dropWhenClosed waits for this before it deletes the copy.
    none.closed.complete();
    return none;
}

Task<bool> openedWithin(toolkit::Completer<void> opened, std::chrono::milliseconds wait) {
    // False means failed or too slow; callers tell the two apart with `opened.isCompleted()`.
    const bool shown = co_await withDeadline(upWhenOpened(std::move(opened)), wait, false);
    co_return shown;
}

OwnerQuestion previewQuestion(QString device, QString name, QDateTime deadline) {
    OwnerQuestion question;
    question.kind = OwnerQuestion::kPreview;
    question.device = std::move(device);
    question.what = {{owner_words::kName, std::move(name)}};
    question.deadline = std::move(deadline);
    question.defaultAnswer = false;
    return question;
}

PreviewFeature::PreviewFeature(std::weak_ptr<PeerServerState> server, Options options, Deps deps)
    : m_server(std::move(server))
    , m_options(options)
    , m_deps(std::move(deps)) {}

// The name is later joined to a folder path, so it must stay a single component. "a.txt" passes;
// "../a" fails on its leading dot and "x/../a" on the slash.
bool PreviewFeature::previewNameOk(const QString& name) {
    if (name.isEmpty() || name.size() > kNameLimit || name.startsWith(QLatin1Char('.')))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20;
    });
}

QList<PeerRouteRow> PreviewFeature::routes() {
    // The routes must not keep the feature alive; each call locks it for its own duration, and a
    // null Self makes the handler return.
    const std::weak_ptr<PreviewFeature> weak = weak_from_this();
    PeerRouteRule asking;
    asking.method = "POST";
    asking.path = QStringLiteral("/preview-request");
    PeerRouteRule file = asking;
    file.path = QStringLiteral("/preview-file");
    return {
        {asking, [weak](PeerCall call) { return request(weak.lock(), call); }},
        {file, [weak](PeerCall call) { return receive(weak.lock(), call); }},
    };
}

void PreviewFeature::sessionEnded(const QString& token) {
    m_asked.remove(token);
    m_tickets.removeIf([&token](const auto& entry) { return entry.value().token == token; });
}

void PreviewFeature::stop() {
    m_asked.clear();
    m_tickets.clear();
}

Task<bool> PreviewFeature::ask(Self self, QString device, QString name) {
    const std::shared_ptr<OwnerDesk> desk = self->m_deps.owner;
    if (!desk)
        co_return false; // nobody to ask: nothing is shown by default
    OwnerQuestion question = previewQuestion(std::move(device), std::move(name),
                                             desk->now().addMSecs(self->m_options.ownerWait.count()));
    const QVariant answer = co_await desk->ask(std::move(question));
    co_return answer.toBool();
}

Task<void> PreviewFeature::request(Self self, PeerCall call) {
    const std::shared_ptr<PeerServerState> server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    if (self->m_pending)
        co_return co_await server->json(call, 409, error(kNotReady));
    const QString token = call.token();
    const QDateTime now = server->now();
    // A sliding minute per session: after requests at 0, 20 and 40 s, one at 50 s gets 429 and one
    // at 60 s passes, as the first has aged out. Refused requests are not recorded, so they do not
    // lengthen the wait. The reference must not be used after a co_await, when another session's
    // insert may have moved it.
    QList<QDateTime>& times = self->m_asked[token];
    times.removeIf([&now](const QDateTime& at) { return at.secsTo(now) >= 60; });
    if (times.size() >= kRequestsPerMinute)
        co_return co_await server->json(call, 429, error(kTooOften));
    times.append(now);

    const QJsonObject body = co_await server->body(call);
    const QJsonValue nameValue = body.value(QStringLiteral("name"));
    const std::optional<qint64> size = wholeNumber(body.value(QStringLiteral("size")));
    if (!nameValue.isString() || !previewNameOk(nameValue.toString()) || !size)
        throw PeerFormatException(QStringLiteral("Invalid preview file"));
    const QString name = nameValue.toString();
    const std::optional<QString> problem =
        co_await DiskRoom::problem(server->identityDir(), *size, self->m_deps.storage);
    if (problem)
        co_return co_await server->json(call, 507, error(*problem));
    const QJsonValue playbackValue = body.value(QStringLiteral("playback"));
    const QJsonObject playback = playbackValue.isObject() ? playbackValue.toObject() : QJsonObject();

    // One question at a time on this device, whoever asks.
    self->m_pending = true;
    bool yes = false;
    // The flag has to fall on a throw as well, or later requests would keep getting 409.
    try {
        yes = co_await ask(self, call.session().name, name);
    } catch (...) {
        self->m_pending = false;
        throw;
    }
    self->m_pending = false;
    // The session may have ended while the owner was deciding, so a pointer from before the wait
    // would not do.
    const PeerSession* still = server->findSession(token);
    if (!yes || !still || !server->running())
        co_return co_await server->json(call, 403, error(kDeclined));

    const QDateTime issued = server->now();
    // Leaves a session one ticket at most, the newest, and clears out expired tickets of other
    // sessions, which no timer does.
    self->m_tickets.removeIf([&](const auto& entry) {
        return entry.value().token == token || entry.value().expires <= issued;
    });
    const QString grant = peerSecret();
    // With the default 60 s, a yes at 12:00:00 can be used until just before 12:01:00. The size
    // and token stored here are what receive holds the upload against.
    self->m_tickets.insert(grant, Ticket{issued.addSecs(self->m_options.ticketLife.count()), name, playback, *size, token});
    const QJsonObject answer{{QStringLiteral("grant"), grant}};
    co_await server->json(call, 200, answer);
}

Task<void> PreviewFeature::receive(Self self, PeerCall call) {
    const std::shared_ptr<PeerServerState> server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    const QString token = call.token();
    const QString grant = call.request->query().queryItemValue(QStringLiteral("grant"));
    // A ticket serves once, whatever happens to the upload.
    const std::optional<Ticket> ticket =
        self->m_tickets.contains(grant) ? std::optional(self->m_tickets.take(grant)) : std::nullopt;
    bool lengthOk = false;
    const qint64 length = call.request->header("content-length").toLongLong(&lengthOk);
    // The ticket is already spent here, so even a wrong length means asking the owner again.
    if (!ticket || ticket->token != token || ticket->expires <= server->now() || !lengthOk || length != ticket->size)
        co_return co_await server->json(call, 403, error(kTicketRefused));

    auto making = std::bind_front(&makeIncoming, server->identityDir());
    const QString folder = co_await inWorker(std::move(making));
    const QString file = folder + QLatin1Char('/') + ticket->name;
    // Carried out of the try block because a catch handler cannot co_await, and the folder must go
    // before the failure is passed on.
    std::exception_ptr failure;
    try {
        qint64 total = 0;
        // Creates the file up front, so a preview of size 0, which brings no chunk, still has one
        // to show.
        auto touching = std::bind_front(&appendTo, file, QByteArray());
        co_await inWorker(std::move(touching));
        for (;;) {
            const std::optional<QByteArray> chunk = co_await call.request->readChunk(256 * 1024, self->m_options.idle);
            if (!chunk)
                break;
            // Looked up for each chunk, since the session can end between two. The size is checked
            // before writing: with 900 of 1000 bytes in, a chunk of 200 ends the upload and never
            // reaches the disk.
            PeerSession* session = server->findSession(token);
            if (total + chunk->size() > ticket->size || !session)
                throw FileSystemException(kInterrupted);
            session->lastSeen = server->now();
            total += chunk->size();
            auto writing = std::bind_front(&appendTo, file, *chunk);
            co_await inWorker(std::move(writing));
        }
        if (total != ticket->size || !server->findSession(token))
            throw FileSystemException(kIncomplete);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await dropFolder(folder);
        std::rethrow_exception(failure);
    }
    co_await show(self, call, folder, file, ticket->playback);
}

Task<void> PreviewFeature::show(Self self, PeerCall call, QString folder, QString file, QJsonObject playback) {
    const std::shared_ptr<PeerServerState> server = self->m_server.lock();
    if (!self->m_deps.showPreview) {
        co_await dropFolder(folder);
        co_return co_await server->json(call, 403, error(kDeclined));
    }
    const PreviewLaunch launch = self->m_deps.showPreview(file, playback);
    // Started before the wait for the viewer, so that each way out below, throws included, leaves
    // the deletion to it.
    startDetached(dropWhenClosed(launch.closed, folder), kTag);
    const bool shown = co_await openedWithin(launch.opened, self->m_options.openWait);
    // Only the sender is gone: the viewer may stay up, and its copy lives until it closes.
    if (!server->findSession(call.token()))
        throw FileSystemException(kDisconnected);
    if (!shown && launch.opened.isCompleted()) {
        // The viewer said why it could not show the file: the sender hears that.
        toolkit::Completer<void> failed = launch.opened;
        // Awaiting a completer that ended in an error throws that error again.
        co_await failed;
    }
    // Still pending after `openWait`. A viewer that comes up later keeps its copy until closed.
    if (!shown)
        throw std::runtime_error("the viewer did not come up in time");
    const QJsonObject answer{{QStringLiteral("received"), true}, {QStringLiteral("playing"), true}};
    co_await server->json(call, 200, answer);
}

} // namespace parvolan
