#include "app/services/peer/features/inbox/inbox_feature.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/features/inbox/inbox_files.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/abandoned_transfers.h"
#include "app/services/transfers/private_temp.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kInboxFeatureTag = QStringLiteral("Inbox");
const QString kExpired = QStringLiteral("Permission to send this file expired or is invalid");
const QString kMovedOn = QStringLiteral("That transfer moved on");
const QString kGone = QStringLiteral("That transfer is gone");
const QString kInterrupted = QStringLiteral("Transfer interrupted");
const QString kIncomplete = QStringLiteral("Transfer incomplete");
const QString kRevoked = PeerRequestException::sentenceOf(PeerRequestException::Reason::accessRevoked);
constexpr qsizetype kOfferLimit = 262'144;
constexpr int kItemLimit = 500;

QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

// Where a part kept from an earlier run waits until its device is back.
QString deviceKey(const QString& device, const QString& partId) {
    return QStringLiteral("device:") + device + QLatin1Char(':') + partId;
}

std::optional<qint64> integerOf(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::shared_ptr<InboxFeature> InboxFeature::joining(SecurePeerService& server, Options options, Deps deps) {
    auto feature = std::make_shared<InboxFeature>(server.state(), options, std::move(deps));
    server.registerFeature(feature);
    return feature;
}

InboxFeature::InboxFeature(std::weak_ptr<PeerServerState> server, Options options, Deps deps)
    : m_server(std::move(server))
    , m_options(options)
    , m_deps(std::move(deps))
    , m_parts(m_deps.parts ? m_deps.parts : std::make_shared<ReceiveParts>(options.parts)) {}

InboxFeature::~InboxFeature() = default;

QString InboxFeature::receivedFolder() const {
    const auto state = server();
    return state ? state->receivedFolder()
                 : QDir(ConfigService::basePath()).filePath(QStringLiteral("Downloads/Parvolan"));
}

QDateTime InboxFeature::now() const {
    const auto state = server();
    return state ? state->now() : QDateTime::currentDateTimeUtc();
}

QList<PeerRouteRow> InboxFeature::routes() {
    const std::weak_ptr<InboxFeature> weak = weak_from_this();
    const auto row = [](QByteArray method, QString path) {
        PeerRouteRule rule;
        rule.method = std::move(method);
        rule.path = std::move(path);
        rule.access = PeerAccess::session;
        rule.feature = QStringLiteral("inbox");
        return rule;
    };
    return {
        {row("POST", QStringLiteral("/inbox-request")), [weak](PeerCall call) { return offer(weak.lock(), call); }},
        {row("POST", QStringLiteral("/inbox-file")), [weak](PeerCall call) { return receive(weak.lock(), call); }},
        {row("POST", QStringLiteral("/inbox-done")), [weak](PeerCall call) { return done(weak.lock(), call); }},
        {row("GET", QStringLiteral("/part")), [weak](PeerCall call) { return part(weak.lock(), call); }},
    };
}

// --- The offer ---------------------------------------------------------------------------------

Task<void> InboxFeature::offer(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QString token = call.token();
    PeerSession* session = state->findSession(token);
    if (!session)
        co_return co_await state->json(call, 403, error(kRevoked));
    if (session->inboxWaiting)
        co_return co_await state->json(call, 409, error(QStringLiteral("Files from this device are waiting")));
    // Counted before the body is read, so malformed offers count too.
    const QDateTime now = self->now();
    session->offerTimes.removeIf([&now](const QDateTime& at) { return at.msecsTo(now) >= 60'000; });
    if (session->offerTimes.size() >= 3)
        co_return co_await state->json(call, 429, error(QStringLiteral("Please wait before sending more files")));
    session->offerTimes.append(now);

    const QJsonObject body = co_await state->body(call, kOfferLimit);
    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    const QJsonArray list = itemsValue.toArray();
    if (!itemsValue.isArray() || list.isEmpty() || list.size() > kItemLimit)
        throw PeerFormatException(QStringLiteral("Offer without items"));
    QList<int> accepted;
    QList<InboxItem> items;
    qint64 total = 0;
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject entry = list.at(i).toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        const QJsonValue size = entry.value(QStringLiteral("size"));
        const double number = size.toDouble(-1);
        if (!list.at(i).isObject() || !name.isString() || !inboxNameOk(name.toString()) || !size.isDouble() ||
            number < 0 || number != double(qint64(number)))
            continue;
        accepted.append(i);
        items.append(InboxItem{name.toString(), qint64(number)});
        total += qint64(number);
    }
    if (accepted.isEmpty())
        throw PeerFormatException(QStringLiteral("Offer without acceptable items"));

    const QString folder = self->receivedFolder();
    const std::optional<QString> room = co_await DiskRoom::problem(folder, total, self->m_deps.storage);
    if (room)
        co_return co_await state->json(call, 507, error(*room));

    std::optional<InboxDecision> decision = InboxDecision::accept;
    session = state->findSession(token);
    if (!session)
        co_return co_await state->json(call, 403, error(kRevoked));
    if (!session->filesAlways) {
        session->inboxWaiting = true;
        const PeerSession asking = *session;
        decision = co_await ask(self, asking, items);
        if (PeerSession* still = state->findSession(token))
            still->inboxWaiting = false;
    }
    session = state->findSession(token);
    if (!session || !state->running())
        co_return co_await state->json(call, 403, error(kRevoked));
    if (!decision)
        co_return co_await state->json(call, 403, error(kUnanswered));
    if (*decision == InboxDecision::decline)
        co_return co_await state->json(call, 403, error(kDeclined));
    if (*decision == InboxDecision::acceptAlways)
        session->filesAlways = true;

    auto grant = std::make_shared<Grant>();
    grant->token = token;
    grant->device = session->deviceId;
    grant->session = *session;
    for (int k = 0; k < accepted.size(); ++k)
        grant->files.insert(accepted.at(k), items.at(k));
    grant->expires = self->now().addSecs(self->m_options.grantLife.count());
    const QString id = peerSecret();
    self->m_grants.insert(id, grant);
    self->armExpiry(id, grant);
    QJsonArray positions;
    for (const int position : std::as_const(accepted))
        positions.append(position);
    const QJsonObject answer{{QStringLiteral("grant"), id}, {QStringLiteral("accepted"), positions}};
    co_await state->json(call, 200, answer);
}

Task<std::optional<InboxDecision>> InboxFeature::ask(Self self, PeerSession session, QList<InboxItem> items) {
    const Deps& deps = self->m_deps;
    // A device whose files are always taken is not asked.
    if (deps.takesFiles && deps.takesFiles(session.deviceId))
        co_return InboxDecision::accept;
    const std::shared_ptr<OwnerDesk> desk = deps.owner;
    if (!desk || !desk->shows(OwnerQuestion::kFiles))
        co_return InboxDecision::decline; // nobody to ask: never accepted by default
    OwnerQuestion question = filesQuestion(self->shownName(session), items, desk->now().addMSecs(self->m_options.ownerWait.count()));
    const QVariant answer = co_await desk->ask(std::move(question));
    co_return inboxDecisionOf(answer);
}

// --- Grants ------------------------------------------------------------------------------------

void InboxFeature::armExpiry(const QString& id, const GrantPtr& grant) {
    const qint64 left = std::max<qint64>(0, now().msecsTo(grant->expires));
    grant->timer = std::make_unique<QTimer>();
    grant->timer->setSingleShot(true);
    const std::weak_ptr<InboxFeature> weak = weak_from_this();
    const std::weak_ptr<Grant> weakGrant = grant;
    QObject::connect(grant->timer.get(), &QTimer::timeout, grant->timer.get(), [weak, weakGrant, id] {
        const Self self = weak.lock();
        const GrantPtr held = weakGrant.lock();
        if (!self || !held || self->m_grants.value(id) != held)
            return;
        // Never while a file is being written.
        if (!held->active.isEmpty())
            held->expires = self->now().addSecs(self->m_options.grantLife.count());
        if (self->now() < held->expires) {
            // The timer is replaced from inside its own signal: let it go from the loop.
            held->timer.release()->deleteLater();
            self->armExpiry(id, held);
        } else {
            self->forgetNotes(self->finishGrant(id));
        }
    });
    grant->timer->start(std::chrono::milliseconds(left));
}

InboxFeature::NoteIds InboxFeature::finishGrant(const QString& id) {
    const GrantPtr grant = m_grants.take(id);
    if (!grant)
        return {};
    if (grant->timer)
        grant->timer.release()->deleteLater();
    QStringList paths;
    for (qsizetype k = grant->announced; k < grant->saved.size(); ++k)
        paths.append(grant->saved.at(k).second);
    grant->announced = grant->saved.size();
    report(grant->session, paths);
    return std::exchange(grant->savedNotes, {});
}

void InboxFeature::forgetNotes(NoteIds notes) const {
    // A server stopped or gone is a run that ended: its notes are the next run's.
    const auto state = server();
    if (notes.isEmpty() || !m_records || !state || !state->running())
        return;
    auto forget = [records = m_records, notes] {
        for (const auto& [device, partId] : notes)
            records->remove(device, partId);
    };
    startDetached(inWorker(std::move(forget)), kInboxFeatureTag);
}

QString InboxFeature::shownName(const PeerSession& session) const {
    return m_deps.shownName ? m_deps.shownName(session) : session.name;
}

void InboxFeature::report(const PeerSession& session, const QStringList& paths) const {
    if (m_deps.reports && !paths.isEmpty())
        emit m_deps.reports->received(shownName(session), paths);
}

void InboxFeature::sessionEnded(const QString& token) {
    const QStringList ids = m_grants.keys();
    for (const QString& id : ids) {
        if (m_grants.value(id)->token == token)
            forgetNotes(finishGrant(id));
    }
}

void InboxFeature::stop() {
    // Before anything is let go: a noted part of this run is kept on disk for the sender to go
    // on later, after the next start took it back.
    ++m_run;
    const QStringList ids = m_grants.keys();
    for (const QString& id : ids) {
        // The notes of saved files stay too: a sender whose answer the stop cut off asks the next run.
        [[maybe_unused]] const NoteIds kept = finishGrant(id);
    }
    startDetached(m_parts->dropAll(), kInboxFeatureTag);
}

Task<void> InboxFeature::done(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QJsonObject body = co_await state->body(call, 16'384);
    const QString id = body.value(QStringLiteral("grant")).toString();
    const GrantPtr grant = self->m_grants.value(id);
    if (grant && self->ownedBy(*grant, call))
        self->forgetNotes(self->finishGrant(id));
    const QJsonObject answer{{QStringLiteral("done"), true}};
    co_await state->json(call, 200, answer);
}

// --- "/part" -----------------------------------------------------------------------------------

Task<void> InboxFeature::part(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QString id = call.request->query().queryItemValue(QStringLiteral("key"));
    const bool end = call.request->query().queryItemValue(QStringLiteral("end")) == QLatin1String("1");
    const QString key = call.token() + QLatin1Char(':') + id;
    const ReceiveParts::Pointer held = isBondId(id) ? self->heldPart(call, id) : nullptr;
    if (end && isBondId(id))
        self->m_parts->end(key);
    if (!held) {
        // A send this server holds or stripes under the key: nothing of it is held here.
        const auto served = self->m_deps.servedUnder;
        if (isBondId(id) && served && served(key, end)) {
            const QJsonObject answer = end ? QJsonObject{{QStringLiteral("ended"), true}}
                                           : QJsonObject{{QStringLiteral("have"), 0}};
            co_return co_await state->json(call, 200, answer);
        }
        // A file saved just before a break whose answer the break lost: its part is gone, but
        // the offer it belongs to knows it is saved, and the sender must not count it failed.
        if (const std::optional<qint64> size = self->savedSize(call); size && !end) {
            const QJsonObject answer{{QStringLiteral("have"), double(*size)}, {QStringLiteral("saved"), true}};
            co_return co_await state->json(call, 200, answer);
        }
        // A restart of this program before a file's first note: the offer survived it, the file
        // did not begin here, and the sender goes on from its first byte rather than failing
        // the whole offer.
        if (!end && self->unbegunSinceRestart(call)) {
            const QJsonObject answer{{QStringLiteral("have"), 0}};
            co_return co_await state->json(call, 200, answer);
        }
        co_return co_await state->json(call, 404, error(kGone));
    }
    // The answer reflects every byte the interrupted request wrote.
    held->abort();
    const toolkit::Completer<void> filled = held->filled;
    co_await filled;
    const toolkit::Completer<void> ended = held->ended;
    co_await ended;
    if (end) {
        co_await self->m_parts->drop(key);
        if (self->m_deps.servedUnder)
            self->m_deps.servedUnder(key, true);
        const QJsonObject answer{{QStringLiteral("ended"), true}};
        co_return co_await state->json(call, 200, answer);
    }
    const QJsonObject answer{{QStringLiteral("have"), held->offset}};
    co_await state->json(call, 200, answer);
}

std::optional<std::pair<InboxFeature::GrantPtr, int>> InboxFeature::askedFile(const PeerCall& call) {
    const QUrlQuery& query = call.request->query();
    const GrantPtr grant = m_grants.value(query.queryItemValue(QStringLiteral("grant")));
    const std::optional<qint64> position = integerOf(query.queryItemValue(QStringLiteral("i")));
    if (!grant || !position || *position < 0 || *position >= kItemLimit || !ownedBy(*grant, call) ||
        !grant->files.contains(int(*position)))
        return std::nullopt;
    return std::make_pair(grant, int(*position));
}

std::optional<qint64> InboxFeature::savedSize(const PeerCall& call) {
    const auto asked = askedFile(call);
    if (!asked || !asked->first->done.contains(asked->second))
        return std::nullopt;
    return asked->first->files.value(asked->second).size;
}

bool InboxFeature::unbegunSinceRestart(const PeerCall& call) {
    const auto asked = askedFile(call);
    if (!asked)
        return false;
    const auto& [grant, index] = *asked;
    return grant->fromEarlierRun && !grant->done.contains(index) && !grant->begun.contains(index);
}

// --- One file ----------------------------------------------------------------------------------

Task<void> InboxFeature::receive(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QUrlQuery& query = call.request->query();
    const QString grantId = query.queryItemValue(QStringLiteral("grant"));
    const std::optional<qint64> position = integerOf(query.queryItemValue(QStringLiteral("i")));
    const QString offsetText = query.queryItemValue(QStringLiteral("offset"));
    const qint64 offset = offsetText.isEmpty() ? 0 : integerOf(offsetText).value_or(-1);
    const QString partId = query.queryItemValue(QStringLiteral("part"));
    const std::optional<QString> key =
        isBondId(partId) ? std::optional<QString>(call.token() + QLatin1Char(':') + partId) : std::nullopt;
    const ReceiveParts::Pointer held = key ? self->heldPart(call, partId) : nullptr;
    const int index = position && *position >= 0 && *position < kItemLimit ? int(*position) : -1;
    const auto matches = [&](const ReceiveParts::Pointer& p) {
        return p->hold.grant == grantId && p->hold.index == index && p->offset == offset;
    };

    if (held && held->result) {
        if (!matches(held))
            co_return co_await state->json(call, 409, error(kMovedOn));
        co_return co_await state->json(call, held->result->first, held->result->second);
    }
    const GrantPtr grant = self->m_grants.value(grantId);
    if (!grant || index < 0 || !grant->files.contains(index) || !self->ownedBy(*grant, call) ||
        grant->expires <= self->now() || grant->done.contains(index) || grant->active.contains(index))
        co_return co_await state->json(call, 403, error(kExpired));
    if (held) {
        if (!matches(held))
            co_return co_await state->json(call, 409, error(kMovedOn));
        held->timer.reset();
    } else if (offset != 0 || (key && self->m_parts->gone(*key))) {
        co_return co_await state->json(call, 409, error(kGone));
    }
    if (query.hasQueryItem(QStringLiteral("lanes")))
        co_return co_await state->json(
            call, 409, error(PeerRequestException::sentenceOf(PeerRequestException::Reason::lanesGone)));
    const InboxItem item = grant->files.value(index);
    const std::optional<qint64> length = integerOf(QString::fromLatin1(call.request->header("content-length")));
    if (offset < 0 || !length || *length != item.size - offset)
        co_return co_await state->json(call, 400, error(QStringLiteral("File size does not match")));

    grant->active.insert(index);
    grant->begun.insert(index);
    std::exception_ptr failure;
    try {
        co_await receiveInto(self, call, grant, grantId, index, partId, key, held);
    } catch (...) {
        failure = std::current_exception();
    }
    grant->active.remove(index);
    grant->expires = self->now().addSecs(self->m_options.grantLife.count());
    if (failure)
        std::rethrow_exception(failure);
}

Task<bool> InboxFeature::fillPart(Self self, PeerCall call, GrantPtr grant, InboxItem item,
                                  ReceiveParts::Pointer part) {
    const std::weak_ptr<PeerServerState> weakState = self->server();
    const QString token = call.token();
    const QString partFile = part->hold.partFile;
    const qint64 at = part->offset;
    auto open = [partFile, at] { return openPartFile(partFile, at); };
    const int fd = co_await inWorker(std::move(open));
    bool filled = false;
    std::exception_ptr failure;
    try {
        // More bytes than announced, or the sender's session gone, ends the file at once.
        const auto check = [weakState, token, size = item.size](qint64 total) {
            const auto held = weakState.lock();
            if (total > size || !held || !held->sessions().contains(token))
                throw FileSystemException(kInterrupted);
        };
        const std::weak_ptr<InboxFeature> weak = self;
        const auto progress = [weak, weakState, token, grant, part, size = item.size] {
            const auto held = weakState.lock();
            const Self feature = weak.lock();
            if (!held || !feature)
                return;
            if (PeerSession* session = held->findSession(token))
                session->lastSeen = held->now();
            grant->expires = feature->now().addSecs(feature->m_options.grantLife.count());
            tell(feature, grant->session, part->hold.file, part->offset, size, PeerArrival::State::moving);
        };
        filled = co_await fillFromBody(*call.request, part, fd, check, progress, self->m_parts->limits());
    } catch (...) {
        failure = std::current_exception();
    }
    auto closeIt = [fd] { ::close(fd); };
    co_await inWorker(std::move(closeIt));
    if (failure)
        std::rethrow_exception(failure);
    co_return filled;
}

Task<void> InboxFeature::receiveInto(Self self, PeerCall call, GrantPtr grant, QString grantId, int index,
                                     QString partId, std::optional<QString> key, ReceiveParts::Pointer part) {
    const auto state = self->server();
    const InboxItem item = grant->files.value(index);
    const QString token = call.token();
    if (!part) {
        const QString folder = self->receivedFolder();
        const QString name = item.name;
        auto reserve = [folder, name] { return reserveInboxFile(folder, name); };
        const QString file = co_await inWorker(std::move(reserve));
        part = std::make_shared<ReceivePart>();
        part->hold = InboxHold{grantId, index, file, file + QStringLiteral(".part"), {}, {}};
        // Only a part its sender can name again after a restart is worth a note on disk.
        if (key && self->m_records && call.session().deviceId) {
            part->hold.device = *call.session().deviceId;
            part->hold.partId = partId;
        }
        part->drop = self->dropAction(part->hold);
        if (key)
            self->m_parts->add(*key, part);
        if (part->hold.recorded())
            co_await notePart(self, grant, part);
    }
    tell(self, grant->session, part->hold.file, part->offset, item.size, PeerArrival::State::moving);
    toolkit::Completer<void> ended;
    part->ended = ended;
    bool completed = false;
    std::exception_ptr failure;
    try {
        const bool filled = co_await fillPart(self, call, grant, item, part);
        if (!state->sessions().contains(token))
            throw FileSystemException(kIncomplete);
        if (filled && part->offset == item.size) {
            const InboxHold hold = part->hold;
            const std::shared_ptr<const PartRecords> records = hold.recorded() ? self->m_records : nullptr;
            const int run = self->m_run;
            // The note stays: with the part gone and the file whole under the name it keeps, it
            // tells a restart that the file is saved, however soon after the rename the program
            // ends. Only when something else took the name meanwhile must it name the new place.
            const PartRecord record = recordOf(*grant, hold);
            auto finish = [records, record] {
                const QString saved = completeInboxFile(record.file);
                if (records && saved != record.file) {
                    PartRecord moved = record;
                    moved.file = saved;
                    try {
                        records->write(moved);
                    } catch (const FileSystemException& e) {
                        // Only a restart in the next moments would miss the file.
                        LoggingService::warning(QStringLiteral("A saved file's new name could not be noted"),
                                                kInboxFeatureTag, e);
                    }
                }
                return saved;
            };
            const QString file = co_await inWorker(std::move(finish));
            completed = true;
            tell(self, grant->session, hold.file, item.size, item.size, PeerArrival::State::done);
            grant->done.insert(index);
            const qsizetype savedAt = grant->saved.size();
            grant->saved.append({index, file});
            if (records)
                grant->savedNotes.append({hold.device, hold.partId});
            state->folderMetrics().invalidate();
            const QJsonObject answer{{QStringLiteral("saved"), true},
                                     {QStringLiteral("name"), QFileInfo(file).fileName()}};
            if (key)
                self->m_parts->finish(*key, part, {200, answer});
            else
                part->drop = nullptr;
            ended.complete();
            // The file is saved whether or not its sender stays for the answer: the owner hears
            // of it first, and an offer whose last file this was ends now, not at its expiry.
            // An offer that ended while this file took its name told the owner of this one only
            // if it was among the files it had saved.
            NoteIds letGo;
            if (!self->m_grants.contains(grantId)) {
                if (savedAt >= grant->announced)
                    self->report(grant->session, QStringList{file});
                // The offer let go of its notes without this one's; a stop keeps it for the next run.
                if (records && self->m_run == run)
                    letGo = std::exchange(grant->savedNotes, {});
            } else if (grant->done.size() == grant->files.size()) {
                letGo = self->finishGrant(grantId);
            }
            co_await state->json(call, 200, answer);
            // Only once the answer is on its way: a program ending before it leaves still knows
            // the offer's files are saved when its sender asks again.
            self->forgetNotes(std::move(letGo));
            co_return;
        }
        if (!key)
            throw FileSystemException(kIncomplete);
        self->m_parts->keep(*key, part);
        ended.complete();
        co_return co_await state->json(call, 409, error(kInterrupted));
    } catch (...) {
        failure = std::current_exception();
    }
    ended.complete();
    if (!completed) {
        if (key)
            self->m_parts->removeIf(*key, part);
        co_await ReceivePart::letGo(part);
    }
    std::rethrow_exception(failure);
}

// --- Parts kept between runs -------------------------------------------------------------------

bool InboxFeature::ownedBy(Grant& grant, const PeerCall& call) {
    if (grant.token == call.token())
        return true;
    // A grant from before a restart waits for its device; no other device can claim it.
    if (!grant.token.isEmpty() || !grant.device || call.session().deviceId != grant.device)
        return false;
    const auto state = server();
    const PeerSession* session = state ? state->findSession(call.token()) : nullptr;
    if (!session)
        return false;
    grant.token = call.token();
    grant.session = *session;
    return true;
}

ReceiveParts::Pointer InboxFeature::heldPart(const PeerCall& call, const QString& partId) {
    const QString key = call.token() + QLatin1Char(':') + partId;
    if (ReceiveParts::Pointer held = m_parts->find(key))
        return held;
    const std::optional<QString> device = call.session().deviceId;
    if (!device)
        return nullptr;
    const QString waiting = deviceKey(*device, partId);
    const ReceiveParts::Pointer held = m_parts->find(waiting);
    if (!held)
        return nullptr;
    // The device is back under a new session: the part is its own from now on.
    m_parts->removeIf(waiting, held);
    m_parts->keep(key, held);
    return held;
}

std::function<Task<void>()> InboxFeature::dropAction(const InboxHold& hold) {
    const std::weak_ptr<InboxFeature> weak = weak_from_this();
    const int run = m_run;
    return [weak, hold, run]() -> Task<void> {
        const Self self = weak.lock();
        const auto state = self ? self->server() : nullptr;
        const std::shared_ptr<const PartRecords> records = self ? self->m_records : nullptr;
        // A stop or a crash is a break like any other: a noted part stays for the next run, whose
        // start keeps it for a resume or sweeps it once abandoned.
        const bool stays = hold.recorded() && (!self || self->m_run != run || !state || !state->running());
        auto dropIt = [hold, records, stays] {
            if (stays) {
                TransfersHere::remove(hold.file);
                return;
            }
            dropInboxFile(hold.file);
            if (hold.recorded() && records)
                records->remove(hold.device, hold.partId);
        };
        co_await inWorker(std::move(dropIt));
        // Whatever comes of the part now, it no longer arrives in this run.
        if (self)
            tell(self, PeerSession(), hold.file, 0, 0, PeerArrival::State::stopped);
    };
}

void InboxFeature::tell(const Self& self, const PeerSession& session, const QString& file, qint64 received,
                        qint64 total, PeerArrival::State state) {
    if (!self->m_deps.reports)
        return;
    PeerArrival arrival;
    arrival.device = self->shownName(session);
    arrival.file = file;
    arrival.received = received;
    arrival.total = total;
    arrival.state = state;
    emit self->m_deps.reports->arriving(std::move(arrival));
}

PartRecord InboxFeature::recordOf(const Grant& grant, const InboxHold& hold) {
    PartRecord record;
    record.device = hold.device;
    record.part = hold.partId;
    record.grant = hold.grant;
    record.index = hold.index;
    record.file = hold.file;
    for (auto it = grant.files.cbegin(); it != grant.files.cend(); ++it)
        record.files.append({it.key(), it.value()});
    record.saved = grant.saved;
    record.expires = grant.expires;
    return record;
}

Task<void> InboxFeature::notePart(Self self, GrantPtr grant, ReceiveParts::Pointer part) {
    const PartRecord record = recordOf(*grant, part->hold);
    const std::shared_ptr<const PartRecords> records = self->m_records;
    auto write = [records, record] { records->write(record); };
    try {
        co_await inWorker(std::move(write));
    } catch (...) {
        // The file is still received; only a restart would start it again from the beginning.
        LoggingService::warning(QStringLiteral("A half-received file could not be noted"), kInboxFeatureTag,
                                std::current_exception());
        part->hold.device.clear();
        part->hold.partId.clear();
        part->drop = self->dropAction(part->hold);
    }
}

Task<void> InboxFeature::start() {
    const auto state = server();
    if (!state)
        co_return;
    const QString chosen = m_options.recordFolder;
    const QString received = receivedFolder();
    const std::chrono::seconds abandoned = state->options().abandonedAfter;
    const QDateTime at = now();
    auto load = [chosen, received, abandoned, at] {
        const QString folder = chosen.isEmpty() ? PrivateTemp::subfolder(QStringLiteral("inbox-parts")) : chosen;
        auto records = std::make_shared<const PartRecords>(folder);
        return std::make_pair(records, records->load(received, abandoned, at));
    };
    try {
        const std::pair<std::shared_ptr<const PartRecords>, QList<KeptPartRecord>> loaded =
            co_await inWorker(std::move(load));
        m_records = loaded.first;
        for (const KeptPartRecord& kept : loaded.second)
            keepFromEarlierRun(kept);
        // An offer whose files were all saved ended in the earlier run, which told the owner then
        // (or ended itself before it could, which loses only the telling): it stays for a sender
        // whose last answer was lost, and is not told of again.
        for (const GrantPtr& grant : std::as_const(m_grants)) {
            if (grant->token.isEmpty() && grant->done.size() == grant->files.size())
                grant->announced = grant->saved.size();
        }
    } catch (...) {
        // Without notes, a break during a restart starts files again; receiving still works.
        LoggingService::warning(QStringLiteral("Half-received files of an earlier run could not be read"),
                                kInboxFeatureTag, std::current_exception());
    }
}

void InboxFeature::keepFromEarlierRun(const KeptPartRecord& kept) {
    const PartRecord& record = kept.record;
    const QString key = deviceKey(record.device, record.part);
    if (!kept.saved && m_parts->find(key))
        return; // a second start of the same server: already held
    const auto state = server();
    // The approval lives as long as the file kept moving, as it would have without the break.
    const QDateTime expires = std::max(record.expires, kept.changed.addSecs(m_options.grantLife.count()));
    GrantPtr grant = m_grants.value(record.grant);
    if (!grant) {
        grant = std::make_shared<Grant>();
        grant->device = record.device;
        for (const auto& [position, item] : record.files)
            grant->files.insert(position, item);
        grant->expires = expires;
        grant->fromEarlierRun = true;
        m_grants.insert(record.grant, grant);
        armExpiry(record.grant, grant);
    } else if (grant->device != record.device || !grant->files.contains(record.index)) {
        return;
    } else {
        grant->expires = std::max(grant->expires, expires);
    }
    // Files of the offer saved before the break still belong to it: the offer ends once the rest
    // are saved, and reports them all.
    for (const auto& [position, path] : record.saved) {
        if (grant->files.contains(position) && !grant->done.contains(position)) {
            grant->done.insert(position);
            grant->saved.append({position, path});
        }
    }
    if (kept.saved)
        return keepSavedFromEarlierRun(kept, *grant);
    grant->begun.insert(record.index);
    auto part = std::make_shared<ReceivePart>();
    part->hold = InboxHold{record.grant, record.index, record.file, record.file + QStringLiteral(".part"),
                           record.device, record.part};
    part->offset = kept.have;
    part->drop = dropAction(part->hold);
    TransfersHere::add(record.file);
    // Held until the sweep would count it abandoned, and never shorter than an ordinary break.
    const auto abandoned = std::chrono::duration_cast<std::chrono::milliseconds>(
        state ? state->options().abandonedAfter : std::chrono::seconds(120));
    const std::chrono::milliseconds age(kept.changed.msecsTo(now()));
    m_parts->keep(key, part, std::max(m_parts->limits().keep, abandoned - age));
}

void InboxFeature::keepSavedFromEarlierRun(const KeptPartRecord& kept, Grant& grant) {
    const PartRecord& record = kept.record;
    const std::pair<QString, QString> note{record.device, record.part};
    if (grant.savedNotes.contains(note))
        return; // a second start of the same server: already counted
    // Its note goes when the offer ends, as it would have in the earlier run.
    grant.savedNotes.append(note);
    if (!grant.done.contains(record.index)) {
        grant.done.insert(record.index);
        grant.saved.append({record.index, record.file});
    }
}

} // namespace parvolan
