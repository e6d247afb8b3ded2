/*
 * Carries an offer of files from the sending side to a device that can only call in. `offer`
 * checks the session, lists the files, queues the event and then waits in `answered` on two
 * completers, first the decision and then the count of saved files. The device's calls arrive
 * separately: `acknowledge` completes those completers, while reads found by `readOf` report
 * through `advance`. Timers fail the same completers on a stop, a missing answer or silence.
 * `release` runs after each wait, but a stopped offer stays listed so that late reads still meet
 * its refusal.
 */
#include "app/services/peer/features/offers/hosted_offers.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/inbox/inbox_types.h"
#include "app/services/peer/server/peer_event_queue.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "toolkit/completer.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace parvolan {

namespace {

const QString kHostedOffersTag = QStringLiteral("HostedOffers");

QJsonObject error(const QString& message) {
    return {{QStringLiteral("error"), message}};
}

// Whether the path names a regular file, links followed.
bool isFile(const QString& path) {
    return QFileInfo(path).isFile();
}

// "saved" of a "done" answer: a whole number of 0 or more, anything else counts as none.
int savedOf(const QJsonValue& value) {
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is checked before the cast, since 1e9 still fits an int and larger doubles might
    // not. 3.0 gives 3, while 2.5 and -1 give 0.
    if (number < 0 || number > 1e9 || std::floor(number) != number)
        return 0;
    return int(number);
}

// A timer of one offer. What it fires may end the offer and with it the frame that owns the
// timer, inside the timer's own signal: so it is let go later, never destroyed there.
class OfferTimer {
public:
    OfferTimer()
        : m_timer(new QTimer) {}
    ~OfferTimer() {
        // Deletion waits for the event loop, so the timer is stopped first and cannot fire again
        // in between.
        m_timer->stop();
        m_timer->deleteLater();
    }
    // A copy would stop and delete the same timer a second time.
    OfferTimer(const OfferTimer&) = delete;
    OfferTimer& operator=(const OfferTimer&) = delete;
    QTimer* get() const { return m_timer; }
    QTimer* operator->() const { return m_timer; }

private:
    QTimer* m_timer;
};

} // namespace

// State shared by the waiting frame, the list, the timers and the reads, so it lives until the
// last of them lets go. `decision` settles before `done` is awaited.
struct HostedOffers::Offer {
    QString id;
    QString token;
    // Resolved path to the length measured while listing; reads are matched against these keys.
    QMap<QString, qint64> files;
    qint64 total = 0;
    Progress onProgress;
    // True for accepted, false for declined, an error when the offer ended without either.
    toolkit::Completer<bool> decision;
    toolkit::Completer<int> done;
    // Bytes reached in each file, by resolved path; a new report replaces the old one.
    QMap<QString, qint64> moved;
    // Renewed by reads and by answers; the watchdog measures the device's silence from it.
    QDateTime lastSeen;
    QDateTime lastReport;
    bool stopped = false;
    // Set together with `stopped`; `forgetStale` counts the keeping time from it.
    std::optional<QDateTime> stoppedAt;
    QJsonObject event;
    QStringList handed; // the files this offer added to the session's handed files

    // Fails whichever completers are still open, so the waiting frame throws at the wait it has
    // reached. A result already given stands, which makes repeated calls harmless.
    void fail(const std::exception_ptr& failure) {
        if (!decision.isCompleted())
            decision.completeError(failure);
        if (!done.isCompleted())
            done.completeError(failure);
    }
    void fail(const QString& message) { fail(std::make_exception_ptr(FileSystemException(message))); }
};

// One read of an offered file by the file route; it only reports to its offer.
class HostedOffers::Read : public OfferedFileRead {
public:
    // Holds the feature weakly but the offer strongly: `stopped` can still be asked after the
    // feature is gone, and progress is then dropped.
    Read(std::weak_ptr<HostedOffers> owner, OfferPtr offer, QString path)
        : m_owner(std::move(owner))
        , m_offer(std::move(offer))
        , m_path(std::move(path)) {}

    bool stopped() const override { return m_offer->stopped; }
    void reached(qint64 bytes) override {
        if (const Self owner = m_owner.lock())
            owner->advance(*m_offer, m_path, bytes);
    }
    void added(qint64 bytes) override {
        // `reached` takes a position, so the increment is put on top of the last one and capped at
        // the file's length. With a length of 100 and 80 already moved, 50 more gives 100, so
        // ranges read twice cannot push a file past its size.
        const qint64 length = m_offer->files.value(m_path);
        reached(std::min(length, m_offer->moved.value(m_path) + bytes));
    }

private:
    std::weak_ptr<HostedOffers> m_owner;
    OfferPtr m_offer;
    QString m_path;
};

std::shared_ptr<HostedOffers> HostedOffers::joining(SecurePeerService& server,
                                                    std::shared_ptr<PeerEventQueue> events, Options options) {
    // The feature must be owned by a shared pointer, because `routes` and `readOf` take weak
    // references from it.
    auto feature = std::make_shared<HostedOffers>(server.state(), std::move(events), options);
    server.registerFeature(feature);
    return feature;
}

HostedOffers::HostedOffers(std::weak_ptr<PeerServerState> server, std::shared_ptr<PeerEventQueue> events,
                           Options options)
    : m_server(std::move(server))
    , m_events(std::move(events))
    , m_options(options) {}

HostedOffers::~HostedOffers() = default;

QDateTime HostedOffers::now() const {
    const auto state = server();
    // The server's clock is used while the server exists, so session times and offer times are
    // compared on one clock; without it the system's UTC time stands in.
    return state ? state->now() : QDateTime::currentDateTimeUtc();
}

QList<PeerRouteRow> HostedOffers::routes() {
    // The route holds the feature weakly and so does not keep it alive; once it is gone,
    // `acknowledge` gets a null pointer.
    const std::weak_ptr<HostedOffers> weak = weak_from_this();
    PeerRouteRule rule;
    rule.method = "POST";
    rule.path = QStringLiteral("/inbox-ack");
    rule.access = PeerAccess::session; // a device that joined to read answers offers too
    rule.feature = QStringLiteral("inbox");
    return {{rule, [weak](PeerCall call) { return acknowledge(weak.lock(), call); }}};
}

void HostedOffers::stop() {
    // The list is emptied before any offer fails, so a waiting frame that resumes and calls
    // `release` cannot change the list being walked.
    const QList<OfferPtr> offers = std::exchange(m_offers, {});
    for (const OfferPtr& offer : offers)
        offer->fail(kDisconnected);
}

// --- Making an offer -----------------------------------------------------------------------------

Task<HostedOffers::Listed> HostedOffers::listFiles(Self self, QStringList paths) {
    Listed found;
    const auto state = self->server();
    if (!state)
        throw FileSystemException(kDisconnected);
    for (const QString& given : std::as_const(paths)) {
        const QString checked = co_await state->files().checked(given);
        auto look = [checked] { return isFile(checked); };
        // One path that is not a regular file, a folder for instance, fails the whole offer.
        if (!co_await inWorker(std::move(look)))
            throw FileSystemException(QStringLiteral("Only files can be sent"));
        // A name the other device would refuse (a hidden one, say) is left out, not failed on.
        const QString name = QFileInfo(checked).fileName();
        if (!inboxNameOk(name))
            continue;
        // The path the file route will resolve for the device, so that its reads find the offer.
        const QString wire = state->relative(checked);
        const QString path = co_await state->path(wire);
        // Two given paths that resolve to the same file are offered once, so its size is not
        // counted twice in the total.
        if (found.files.contains(path))
            continue;
        auto measure = [path] { return QFileInfo(path).size(); };
        const qint64 size = co_await inWorker(std::move(measure));
        found.files.insert(path, size);
        found.items.append(QJsonObject{{QStringLiteral("path"), wire},
                                        {QStringLiteral("name"), name},
                                        {QStringLiteral("size"), size}});
    }
    co_return found;
}

Task<int> HostedOffers::offer(Self self, QString token, QStringList paths, std::function<bool()> stopped,
                              Progress onProgress) {
    auto state = self->server();
    // This pointer is used only before the first wait; the session is looked up again after the
    // listing.
    const PeerSession* session = state && state->running() ? state->findSession(token) : nullptr;
    if (!session || session->lastSeen.secsTo(self->now()) > PeerServerState::kIdleLimitSeconds)
        throw FileSystemException(QStringLiteral("Device disconnected or access expired"));
    if (!session->features.contains(QStringLiteral("inbox")))
        throw SendNeedsUpdate();
    // Counts the paths as given, before duplicates and refused names drop out: 500 pass and 501
    // fail.
    if (paths.size() > kFileLimit)
        throw FileSystemException(QStringLiteral("Send up to 500 files at a time"));

    const Listed listed = co_await listFiles(self, paths);
    if (listed.files.isEmpty())
        throw FileSystemException(QStringLiteral("Nothing to send"));
    // The server or the session may have gone while the files were listed, so neither earlier
    // pointer is relied on here.
    state = self->server();
    PeerSession* live = state ? state->findSession(token) : nullptr;
    if (!live)
        throw FileSystemException(kDisconnected);
    // With four events waiting the next offer is refused. Nothing is awaited between this check
    // and `queue`, so no other offer on this thread can take the place in between.
    if (self->m_events->waiting(token).size() >= kEventsWaitingLimit)
        throw FileSystemException(QStringLiteral("Wait for the receiving device"));

    auto offer = std::make_shared<Offer>();
    // The device sends this id back as "requestId", which is how `acknowledge` finds the offer.
    offer->id = peerSecret();
    offer->token = token;
    offer->files = listed.files;
    for (const qint64 size : listed.files)
        offer->total += size;
    offer->onProgress = std::move(onProgress);
    // A time far in the past lets the first progress report through without waiting for the gap.
    offer->lastReport = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // The device may read these files wherever they lie under the root, while the offer lives.
    for (auto it = listed.files.keyBegin(); it != listed.files.keyEnd(); ++it) {
        // Only paths this offer adds are noted in `handed`, so `release` leaves alone what the
        // session could already read.
        if (!live->handedFiles.contains(*it)) {
            live->handedFiles.insert(*it);
            offer->handed.append(*it);
        }
    }
    offer->event = QJsonObject{{QStringLiteral("kind"), QStringLiteral("inbox")},
                               {QStringLiteral("requestId"), offer->id},
                               {QStringLiteral("items"), listed.items}};
    // Listed before the event is queued, so that an answer naming this id finds its offer.
    self->m_offers.append(offer);
    self->m_events->queue(token, offer->event);

    // The failure is held until `release` has run, so success and failure both go through the same
    // clearing up.
    std::exception_ptr failure;
    int saved = 0;
    try {
        saved = co_await answered(self, offer, std::move(stopped));
    } catch (...) {
        failure = std::current_exception();
    }
    self->release(offer);
    if (failure)
        std::rethrow_exception(failure);
    co_return saved;
}

Task<int> HostedOffers::answered(Self self, OfferPtr offer, std::function<bool()> stopped) {
    const std::weak_ptr<HostedOffers> weak = self;
    // The timers go with this frame, whatever way it ends.
    OfferTimer ticker;
    // The callback keeps the offer but not the feature alive. This timer runs through both waits,
    // so the caller can stop the offer before or after the device accepts.
    QObject::connect(ticker.get(), &QTimer::timeout, [weak, offer, stopped] {
        const Self owner = weak.lock();
        if (owner && stopped && stopped())
            owner->stopOffer(offer);
    });
    ticker->start(self->m_options.stopCheck);
    OfferTimer unanswered;
    unanswered->setSingleShot(true);
    QObject::connect(unanswered.get(), &QTimer::timeout, [offer] {
        // Only the decision is failed: the frame throws at its first wait and never reaches
        // `done`.
        if (!offer->decision.isCompleted())
            offer->decision.completeError(std::make_exception_ptr(InboxUnanswered()));
    });
    unanswered->start(self->m_options.answerWait);

    const bool accepted = co_await offer->decision;
    // The answer limit covers the decision alone; the transfer may take longer and is watched by
    // silence instead.
    unanswered->stop();
    if (!accepted)
        throw InboxDeclined();

    // Silence is counted from acceptance, not from the time the offer was queued.
    offer->lastSeen = self->now();
    OfferTimer watchdog;
    QObject::connect(watchdog.get(), &QTimer::timeout, [weak, offer] {
        const Self owner = weak.lock();
        const auto state = owner ? owner->server() : nullptr;
        // A server that is gone counts as a lost device, as does a session that has ended.
        if (!state || !state->findSession(offer->token))
            offer->fail(kDisconnected);
        else if (offer->lastSeen.msecsTo(owner->now()) > owner->m_options.silenceLimit.count())
            offer->fail(QStringLiteral("The other device stopped receiving"));
    });
    watchdog->start(self->m_options.watch);
    const int saved = co_await offer->done;
    co_return saved;
}

void HostedOffers::release(const OfferPtr& offer) {
    // A stopped offer keeps its place so that `readOf` can still find it and the read can tell
    // that it was stopped. It leaves by a final answer or through `forgetStale`.
    if (!offer->stopped)
        m_offers.removeOne(offer);
    m_events->withdraw(offer->token, offer->event);
    const auto state = server();
    PeerSession* session = state ? state->findSession(offer->token) : nullptr;
    if (!session)
        return;
    // A file another running offer of the same device holds stays readable for that one.
    QSet<QString> stillOffered;
    for (const OfferPtr& other : std::as_const(m_offers)) {
        // The ending offer is skipped by identity, since a stopped one is still in the list; other
        // stopped offers hold no right to read either.
        if (other != offer && other->token == offer->token && !other->stopped)
            stillOffered.unite(QSet<QString>(other->files.keyBegin(), other->files.keyEnd()));
    }
    for (const QString& path : std::as_const(offer->handed)) {
        if (!stillOffered.contains(path))
            session->handedFiles.remove(path);
    }
}

void HostedOffers::stopOffer(const OfferPtr& offer) {
    // The stop timer may fire again before the frame ends, and a second pass would move
    // `stoppedAt` forward.
    if (offer->stopped)
        return;
    // The flag is set before the failure wakes the waiting frame, because `release` reads it to
    // decide whether the offer stays listed.
    offer->stopped = true;
    offer->stoppedAt = now();
    offer->fail(kStopped);
}

// --- The device's side ---------------------------------------------------------------------------

void HostedOffers::advance(Offer& offer, const QString& path, qint64 bytes) {
    offer.lastSeen = now();
    // `bytes` is a position and replaces the earlier one. Files at 100 and 50 bytes give a sum of
    // 150, and reading the first again from its start lowers that sum.
    offer.moved.insert(path, bytes);
    qint64 sum = 0;
    for (const qint64 moved : std::as_const(offer.moved))
        sum += moved;
    // Reports closer together than the gap are dropped, except when the sum reaches the total, so
    // the final one is not lost to the gap.
    if (sum < offer.total && offer.lastReport.msecsTo(offer.lastSeen) < m_options.progressGap.count())
        return;
    offer.lastReport = offer.lastSeen;
    if (offer.onProgress)
        offer.onProgress(sum, offer.total);
}

void HostedOffers::forgetStale() {
    const QDateTime at = now();
    // Running offers are never removed here, however old. Stopped ones go when a later `readOf`
    // finds their keeping time passed, as no timer does this.
    m_offers.removeIf([this, &at](const OfferPtr& offer) {
        return offer->stopped && offer->stoppedAt && offer->stoppedAt->msecsTo(at) > m_options.stoppedKeep.count();
    });
}

std::shared_ptr<OfferedFileRead> HostedOffers::readOf(const QString& token, const QString& path) {
    forgetStale();
    OfferPtr found;
    for (const OfferPtr& offer : std::as_const(m_offers)) {
        // A settled decision is required, so files cannot be read before the device answers. A
        // stop settles it too, which lets reads of a stopped offer be matched and refused.
        if (offer->token != token || !offer->decision.isCompleted() || !offer->files.contains(path))
            continue;
        // A running offer wins over stopped ones, so a file offered again after a stop can be
        // read; among stopped offers the earliest is taken.
        if (!offer->stopped) {
            found = offer;
            break;
        }
        if (!found)
            found = offer;
    }
    if (!found)
        return nullptr;
    return std::make_shared<Read>(weak_from_this(), found, path);
}

Task<void> HostedOffers::acknowledge(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QJsonObject body = co_await state->body(call);
    const QString id = body.value(QStringLiteral("requestId")).toString();
    OfferPtr offer;
    for (const OfferPtr& kept : std::as_const(self->m_offers)) {
        if (kept->id == id)
            offer = kept;
    }
    // The token of the asking session decides, not anything the device says of itself.
    if (id.isEmpty() || !offer || offer->token != call.token()) {
        const QJsonObject refusal = error(kExpired);
        co_return co_await state->json(call, 403, refusal);
    }
    const QString answer = body.value(QStringLiteral("state")).toString();
    const QStringList known = {QStringLiteral("accepted"), QStringLiteral("declined"), QStringLiteral("done"),
                               QStringLiteral("failed")};
    if (!known.contains(answer))
        throw PeerFormatException(QStringLiteral("Unknown answer to an offer"));
    // Each known answer counts as a sign of life, so a repeated "accepted" renews the silence
    // limit and changes nothing else.
    offer->lastSeen = self->now();
    if (answer == QLatin1String("accepted")) {
        if (!offer->decision.isCompleted())
            offer->decision.complete(true);
    } else if (answer == QLatin1String("declined")) {
        // A refusal after acceptance changes nothing, as the decision is already settled.
        if (!offer->decision.isCompleted())
            offer->decision.complete(false);
    } else if (answer == QLatin1String("done")) {
        // "done" may arrive without an earlier "accepted"; the decision is then settled here as
        // well, or the frame would stay at its first wait.
        if (!offer->decision.isCompleted())
            offer->decision.complete(true);
        if (!offer->done.isCompleted())
            offer->done.complete(savedOf(body.value(QStringLiteral("saved"))));
    } else {
        offer->fail(QStringLiteral("The other device could not save them"));
    }
    // A final answer means the device has finished with a stopped offer, so it need not be kept
    // for refusals. After "accepted" reads may still follow, so it stays.
    if (offer->stopped && answer != QLatin1String("accepted"))
        self->m_offers.removeOne(offer);
    const QJsonObject acknowledged{{QStringLiteral("acknowledged"), true}};
    // Also sent when the answer came too late to change the offer.
    co_await state->json(call, 200, acknowledged);
}

} // namespace parvolan
