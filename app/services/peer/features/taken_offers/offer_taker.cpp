/*
 * Carries an offer of files from another device through to saved files. `take` starts a detached
 * `takeOffer`, which checks the offer, the free room and, unless this client is always accepted,
 * the owner's decision, and only then downloads the files one after another. The offering device
 * is told of the decision and later of the outcome. The connection can end during any wait, so
 * `stillHeld` is asked again after the decision and before each file.
 */
#include "app/services/peer/features/taken_offers/offer_taker.h"

#include "app/core/async/detached.h"
#include "app/core/async/holds.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/free_file_name.h"
#include "app/services/peer/client/inbox_answers.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/common/peer_errors.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>
#include <cmath>
#include <functional>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("OfferTaker");
const QString kDeclined = QStringLiteral("declined");
const QString kAccepted = QStringLiteral("accepted");
const QString kDone = QStringLiteral("done");
const QString kFailed = QStringLiteral("failed");

// The largest size taken as a count of bytes: every JSON number up to it is a whole number
// exactly, and 500 of them still add up inside 64 bits.
constexpr double kLargestSize = 9'007'199'254'740'992.0;

// The answer to the offering device; it ends the offer there by its own limits when this
// answer is lost, so a failure here is only logged.
Task<void> answer(std::shared_ptr<SecurePeerClient> client, QString requestId, QString state,
                  std::optional<int> saved = std::nullopt) {
    // Failures stop here so that `takeOffer` goes on: a lost "accepted" does not keep the files
    // from being fetched.
    try {
        co_await acknowledgeInbox(std::move(client), std::move(requestId), std::move(state), saved);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("The answer to an offer of files did not arrive"), kTag, e);
    }
}

qint64 lengthOf(const QString& file) {
    return QFileInfo(file).size();
}

void removeFile(const QString& file) {
    QFile::remove(file);
}

Task<void> makeFolder(const QString& folder) {
    // Holds its own copy of the path, since it runs on a worker. `mkpath` also succeeds when the
    // folder already exists.
    auto making = [folder] {
        if (!QDir().mkpath(folder))
            throw FileSystemException(QStringLiteral("Could not create the folder"), folder);
    };
    co_await inWorker(std::move(making));
}

// What a download of an offered file saw: the bytes so far and the length the other device
// announced (-1 until known).
struct Seen {
    qint64 received = 0;
    qint64 total = -1;
    // For an approved size of 100, 101 bytes received or an announced length of 90 is off; 60
    // bytes with no length announced is not, as more may follow.
    bool offSize(qint64 approved) const { return received > approved || (total >= 0 && total != approved); }
};

} // namespace

OfferTaker::OfferTaker(Options options, Deps deps)
    : m_options(std::move(options))
    , m_deps(std::move(deps)) {}

// A client counts as held while `nameOf` has a name for it; without `nameOf`, none does.
bool OfferTaker::stillHeld(const SecurePeerClient* client) const {
    return m_deps.nameOf && m_deps.nameOf(client).has_value();
}

bool OfferTaker::alwaysTakes(const SecurePeerClient* client) const {
    // Entries are weak, so a standing yes lasts only as long as that client object. An expired
    // entry locks to null and cannot match a new client at the same address.
    return std::any_of(m_always.begin(), m_always.end(),
                       [client](const std::weak_ptr<SecurePeerClient>& held) { return held.lock().get() == client; });
}

void OfferTaker::take(std::shared_ptr<SecurePeerClient> client, QJsonObject event) {
    // The task gets a shared pointer to this object, which keeps it alive until the offer is
    // finished.
    startDetached(takeOffer(shared_from_this(), std::move(client), std::move(event)), kTag);
}

// A malformed item is left out and the others stay, but a list over `kItemLimit` is refused whole.
// The caller declines an empty result.
QList<OfferTaker::Offered> OfferTaker::itemsOf(const QJsonObject& event) {
    QList<Offered> offered;
    const QJsonValue items = event.value(QStringLiteral("items"));
    if (!items.isArray() || items.toArray().size() > kItemLimit)
        return offered;
    for (const QJsonValue& value : items.toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject item = value.toObject();
        const QJsonValue path = item.value(QStringLiteral("path"));
        const QJsonValue name = item.value(QStringLiteral("name"));
        const QJsonValue size = item.value(QStringLiteral("size"));
        if (!path.isString() || !path.toString().startsWith(QLatin1Char('/')))
            continue;
        if (!name.isString() || !inboxNameOk(name.toString()))
            continue;
        const double bytes = size.isDouble() ? size.toDouble() : -1;
        // A size that is no number became -1 and fails the first test; 12.5 fails the last, since
        // its floor is 12. The range is checked before the cast to `qint64` below.
        if (bytes < 0 || bytes > kLargestSize || std::floor(bytes) != bytes)
            continue;
        offered.append(Offered{path.toString(), InboxItem{name.toString(), qint64(bytes)}});
    }
    return offered;
}

Task<void> OfferTaker::takeOffer(std::shared_ptr<OfferTaker> self, std::shared_ptr<SecurePeerClient> client,
                                 QJsonObject event) {
    const QJsonValue idValue = event.value(QStringLiteral("requestId"));
    const QString id = idValue.toString();
    // Without a usable id there is nothing to answer under, so the offer is passed over in
    // silence.
    if (!idValue.isString() || id.isEmpty() || id.size() > 128)
        co_return;
    const std::optional<QString> name = self->m_deps.nameOf ? self->m_deps.nameOf(client.get()) : std::nullopt;
    if (!name)
        co_return;

    const QList<Offered> offered = itemsOf(event);
    if (offered.isEmpty())
        co_return co_await answer(client, id, kDeclined);

    qint64 total = 0;
    QList<InboxItem> items;
    for (const Offered& one : offered) {
        total += one.item.size;
        items.append(one.item);
    }
    const QString folder = self->m_deps.receivedFolder ? self->m_deps.receivedFolder() : QString();
    if (folder.isEmpty())
        co_return co_await answer(client, id, kFailed);
    // Asked for the sum of all items and before the owner is, so nobody has to decide on files
    // that could not be stored.
    const std::optional<QString> problem = co_await DiskRoom::problem(folder, total, self->m_deps.storage);
    if (problem) {
        LoggingService::info(QStringLiteral("Files offered by %1 do not fit: %2").arg(*name, *problem), kTag);
        co_return co_await answer(client, id, kFailed);
    }

    InboxDecision decision = InboxDecision::accept;
    if (!self->alwaysTakes(client.get())) {
        try {
            decision = co_await askInbox(self, *name, items);
        } catch (const InboxUnanswered&) {
            // The offering device stops waiting by its own limit; no answer is owed.
            co_return;
        }
    }
    // The owner may take a while, and the connection may have ended by then, even after a yes.
    if (decision == InboxDecision::decline || !self->stillHeld(client.get()))
        co_return co_await answer(client, id, kDeclined);
    // Tested again because two offers from one client can wait at the same time, and both may be
    // answered with "always".
    if (decision == InboxDecision::acceptAlways && !self->alwaysTakes(client.get()))
        self->m_always.append(client);
    co_await answer(client, id, kAccepted);

    QStringList saved;
    try {
        co_await makeFolder(folder);
        saved = co_await fetchAll(self, client, offered);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Offered files could not be fetched"), kTag, e);
    }
    const int count = int(saved.size());
    // One saved file is enough for "done"; the count tells the rest, so 2 saved out of 3 is "done"
    // with 2.
    const QString outcome = count == 0 ? kFailed : kDone;
    co_await answer(client, id, outcome, count);
    if (!saved.isEmpty() && self->m_deps.reports)
        emit self->m_deps.reports->received(*name, saved);
}

// Returns what was saved, even when it stops early. A file that fails is logged and left out, and
// the next one is tried.
Task<QStringList> OfferTaker::fetchAll(std::shared_ptr<OfferTaker> self, std::shared_ptr<SecurePeerClient> client,
                                       QList<Offered> offered) {
    const QString folder = self->m_deps.receivedFolder();
    QStringList saved;
    for (const Offered& one : offered) {
        if (!self->stillHeld(client.get()))
            break;
        std::exception_ptr failure;
        for (int attempt = 0; attempt <= kNameRetries; ++attempt) {
            // Cleared on each try, so that a success after a taken name does not leave the earlier
            // failure standing.
            failure = nullptr;
            try {
                const QString file = co_await freeFileIn(folder, one.item.name);
                co_await fetchOffered(client, one.path, file, one.item.size);
                // Keeps the path really used, which need not end in the offered name.
                saved.append(file);
            } catch (...) {
                failure = std::current_exception();
            }
            // Another writer took the free name first: the next free one is tried.
            const auto taken = [](const FileSystemException& e) { return e.osError() == EEXIST; };
            if (!holds<FileSystemException>(failure, taken))
                break;
        }
        if (holds<PeerAccessException>(failure))
            break; // the connection with that device ended: nothing more can come
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                LoggingService::warning(QStringLiteral("An offered file was not saved"), kTag, e);
            }
        }
    }
    co_return saved;
}

// With an `ownerWait` of 60 seconds, an offer that stood in line for 45 leaves the owner 15 to
// answer.
Task<InboxDecision> OfferTaker::askInbox(std::shared_ptr<OfferTaker> self, QString name, QList<InboxItem> items) {
    const std::shared_ptr<OwnerDesk> desk = self->m_deps.owner;
    if (!desk)
        co_return InboxDecision::decline; // nobody to ask: nothing is taken by default
    // The time in line behind other questions counts: the deadline runs from the offer's arrival.
    const QDateTime deadline = desk->now().addMSecs(self->m_options.ownerWait.count());
    SerialQueue::Waiting waiting = self->m_questions.turn();
    // Stays in scope until the function returns, and so through the whole wait for the answer.
    const SerialQueue::Turn turn = co_await waiting;
    // Checked only once the turn has come, since what the desk shows may have changed while the
    // offer stood in line.
    if (!desk->shows(OwnerQuestion::kFiles))
        co_return InboxDecision::decline;
    if (desk->now() >= deadline)
        throw InboxUnanswered();
    OwnerQuestion question = filesQuestion(std::move(name), items, deadline);
    const QVariant answer = co_await desk->ask(std::move(question));
    const std::optional<InboxDecision> decision = inboxDecisionOf(answer);
    // An answer that is no decision counts as none, not as a refusal: `takeOffer` then ends
    // without telling the other device.
    if (!decision)
        throw InboxUnanswered();
    co_return *decision;
}

Task<void> OfferTaker::fetchOffered(std::shared_ptr<SecurePeerClient> client, QString path, QString file,
                                    qint64 size) {
    // Shared by both callbacks and this function, which needs the last counts after the download
    // has ended.
    const auto seen = std::make_shared<Seen>();
    DownloadOptions options;
    options.expectedSize = size;
    options.onProgress = [seen](qint64 received, qint64 total) {
        seen->received = received;
        seen->total = total;
    };
    // More than was approved never lands: the download stops as soon as it shows.
    options.cancelled = [seen, size] { return seen->offSize(size); };
    // Kept and handled below, because C++ allows no `co_await` inside a catch block.
    std::exception_ptr failure;
    try {
        co_await download(std::move(client), path, file, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that has nothing to do with size goes on unchanged and the file is not removed.
    // With `EEXIST` the file belongs to another writer, and `fetchAll` needs that error to try
    // another name.
    if (failure && !seen->offSize(size))
        std::rethrow_exception(failure);
    if (!failure) {
        // A download that ended without an error is still measured on disk, as it may have come
        // out shorter or longer than approved.
        auto measuring = std::bind_front(&lengthOf, file);
        const qint64 length = co_await inWorker(std::move(measuring));
        if (length == size)
            co_return;
    }
    // Reached when the counts went off size or the finished file has the wrong length; what was
    // written is removed before the error is raised.
    auto removing = std::bind_front(&removeFile, file);
    co_await inWorker(std::move(removing));
    throw FileSystemException(kWrongSize, file);
}

} // namespace parvolan
