/*
 * Serves thumbnail requests from remembered answers or from a limited number of host calls. A
 * request that is not remembered joins or creates a Job on a stack; pump() starts make(), which
 * awaits ask() and then either finishes the job or sets a retry timer, and pumps again. All of it
 * works on one Thumbnails::State: running work owns it, while timers, releases and holds refer to
 * it weakly and do nothing once it is gone. Nothing is locked, so every entry and callback has to
 * come on the interface thread.
 */
#include "app/services/files/thumbnail_queue.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

#include "toolkit/method_channel.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <list>

namespace parvolan {

namespace {

const QString kThumbnailQueueTag = QStringLiteral("Thumbnails");
// The one error code that leads to a retry; other host errors end the job.
const QString kHostBusy = QStringLiteral("thumbnail_busy");

// An insertion-ordered map whose reads move an entry to the newest end, trimmed from the oldest.
class RecentMap {
public:
    // The outer optional says whether the key is present, the inner one is the stored value.
    // Splicing relinks the node without moving it, so the iterator kept in m_index stays valid.
    std::optional<std::optional<QString>> take(const QString& key) {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.end(), m_order, found.value());
        return found.value()->second;
    }
    // An existing entry is removed first, so a key never has two nodes and a rewritten one becomes
    // the newest. With a limit of 1024, the 1025th key pushes out the oldest.
    void put(const QString& key, std::optional<QString> value, int limit) {
        remove(key);
        m_order.emplace_back(key, std::move(value));
        m_index.insert(key, std::prev(m_order.end()));
        while (int(m_order.size()) > limit) {
            // The index goes first because the key is read from the node that pop_front destroys.
            m_index.remove(m_order.front().first);
            m_order.pop_front();
        }
    }
    void remove(const QString& key) {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        // The iterator is read from the index entry, so the list node must be erased before that
        // entry.
        m_order.erase(found.value());
        m_index.erase(found);
    }
    void clear() {
        m_order.clear();
        m_index.clear();
    }

private:
    using Entry = std::pair<QString, std::optional<QString>>;
    std::list<Entry> m_order;
    QHash<QString, std::list<Entry>::iterator> m_index;
};

// The modification time is part of the key, so a changed file misses its old answer. The path
// comes last because it may itself contain the separator: size 448 and time 1000 end the key in
// "|448|1000|" and the path.
QString requestKey(ThumbKind kind, int size, qint64 modified, const QString& path) {
    return thumbKindName(kind) + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
           QString::number(modified) + QLatin1Char('|') + path;
}

// Without size and time, this finds the last default-size answer even after the file has changed.
QString latestKey(ThumbKind kind, const QString& path) { return thumbKindName(kind) + QLatin1Char('|') + path; }

// One piece of host work, shared by the requests with the same key.
struct Job {
    QString key;
    QString path;
    ThumbKind kind;
    int size = 0;
    // Compared with the state's epoch at the end; a mismatch means the caches were cleared during
    // the call.
    quint64 epoch = 0;
    toolkit::Completer<std::optional<QString>> done;
    // Requests not yet cancelled. At zero an unstarted job is discarded and a busy one is not
    // retried.
    int waiting = 0;
    // True while a host call is under way; retryLater() clears it, so the job can be stacked or
    // discarded again.
    bool started = false;
    int retries = 0;
    quint64 timer = 0; // the retry timer that may still fire; 0 for none
};
using JobPtr = std::shared_ptr<Job>;

// `remembered` is false for failures that may pass, so that a later request asks the host again.
struct Outcome {
    std::optional<QString> value;
    bool remembered = false;
    bool busy = false;
};

} // namespace

struct Thumbnails::State {
    HostCall host;
    TagPicture tagPicture;
    After after;
    int busyRetryDelayMs = 1000;

    RecentMap known;
    RecentMap latest;
    // Jobs that are stacked, running or waiting for a retry timer, by request key.
    QHash<QString, JobPtr> jobs;
    std::deque<JobPtr> pendingStack; // newest at the back
    int running = 0;
    int holds = 0;
    quint64 epoch = 0;
    // Raised before use, so the first id is 1 and 0 stays free to mean no timer.
    quint64 nextTimer = 0;

    void push(const JobPtr& job) {
        // Makes a retry timer still under way stale; otherwise it would stack the job a second
        // time.
        job->timer = 0;
        if (int(pendingStack.size()) >= kPendingLimit) {
            // A copy of the pointer, since discard() erases the stack's own element while using
            // the job.
            const JobPtr oldest = pendingStack.front();
            discard(oldest);
        }
        pendingStack.push_back(job);
    }

    void unstack(const JobPtr& job) {
        pendingStack.erase(std::remove(pendingStack.begin(), pendingStack.end(), job), pendingStack.end());
    }

    // The identity check matters when a job dropped from a full stack is discarded again by its
    // caller's cancel: a newer job may hold the key by then and must stay.
    void unregister(const JobPtr& job) {
        const auto found = jobs.find(job->key);
        if (found != jobs.end() && found.value() == job)
            jobs.erase(found);
    }

    // The job leaves the stack and the map before it completes, so a caller that asks again gets a
    // new job and not this one.
    void discard(const JobPtr& job) {
        job->timer = 0;
        unstack(job);
        unregister(job);
        job->done.complete(std::nullopt);
    }
};

namespace {

void pump(const std::shared_ptr<Thumbnails::State>& s);

// Turns the host's answers and exceptions into an Outcome. The state and the job are taken by
// value, which keeps both alive while the coroutine is suspended, even if the queue object goes.
Task<Outcome> ask(std::shared_ptr<Thumbnails::State> s, JobPtr job) {
    try {
        const QVariantMap arguments{{QStringLiteral("path"), job->path},
                                    {QStringLiteral("kind"), thumbKindName(job->kind)},
                                    {QStringLiteral("size"), job->size}};
        auto thumbnail = s->host(QStringLiteral("thumbnail"), arguments);
        const QVariant answer = co_await std::move(thumbnail);
        if (answer.typeId() == QMetaType::QString) {
            const QString path = answer.toString();
            // An empty path is the host's record that this file has no picture.
            co_return Outcome{path.isEmpty() ? std::nullopt : std::optional<QString>(path), true, false};
        }
        // An answer that is not a string settles other kinds as having no picture; audio goes on
        // to the tags below.
        if (job->kind != ThumbKind::audio)
            co_return Outcome{std::nullopt, true, false};
    } catch (const toolkit::PlatformException& e) {
        LoggingService::warning(QStringLiteral("Thumbnail failed for %1: %2").arg(job->path, e.message()),
                                kThumbnailQueueTag);
        co_return Outcome{std::nullopt, false, e.code() == kHostBusy};
    } catch (const toolkit::MissingPluginException& e) {
        LoggingService::debug(QStringLiteral("No thumbnailer here: ") + QString::fromUtf8(e.what()),
                              kThumbnailQueueTag);
        // Remembered, because a missing plugin would answer the next request the same way.
        co_return Outcome{std::nullopt, true, false};
    } catch (const std::exception& e) {
        LoggingService::warning(
            QStringLiteral("Thumbnail failed for %1: %2").arg(job->path, QString::fromUtf8(e.what())),
            kThumbnailQueueTag);
        co_return Outcome{std::nullopt, false, false};
    }
    // The host had no picture for an audio file: try the cover in its tags.
    try {
        auto reading = s->tagPicture(job->path);
        const std::optional<QByteArray> picture = co_await std::move(reading);
        // The host is called even when the tags hold no picture; the argument is then a null
        // value.
        const QVariantMap arguments{{QStringLiteral("path"), job->path},
                                    {QStringLiteral("size"), job->size},
                                    {QStringLiteral("picture"), picture ? QVariant(*picture) : QVariant()}};
        auto saving = s->host(QStringLiteral("saveAlbumArt"), arguments);
        const QVariant saved = co_await std::move(saving);
        const QString path = saved.typeId() == QMetaType::QString ? saved.toString() : QString();
        co_return Outcome{path.isEmpty() ? std::nullopt : std::optional<QString>(path), true, false};
    } catch (const toolkit::PlatformException& e) {
        // Busy is the only failure here that is not remembered. A retry runs ask() from its start,
        // the "thumbnail" call included.
        if (e.code() == kHostBusy) {
            LoggingService::warning(QStringLiteral("Thumbnail failed for %1: %2").arg(job->path, e.message()),
                                    kThumbnailQueueTag);
            co_return Outcome{std::nullopt, false, true};
        }
        LoggingService::warning(
            QStringLiteral("Album art from tags failed for %1: %2").arg(job->path, e.message()),
            kThumbnailQueueTag);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Album art from tags failed for %1: %2")
                                    .arg(job->path, QString::fromUtf8(e.what())),
                                kThumbnailQueueTag);
    }
    // Other tag failures end here and are remembered as no picture, so the tags are not read again
    // for each request.
    co_return Outcome{std::nullopt, true, false};
}

void finish(Thumbnails::State& s, const JobPtr& job, const Outcome& outcome) {
    s.unregister(job);
    // A job started in epoch 0 and finished in epoch 1 still answers its callers, but its value
    // stays out of the cleared maps.
    if (outcome.remembered && job->epoch == s.epoch) {
        s.known.put(job->key, outcome.value, Thumbnails::kRememberLimit);
        if (job->size == Thumbnails::defaultSize(job->kind))
            s.latest.put(latestKey(job->kind, job->path), outcome.value, Thumbnails::kRememberLimit);
    }
    job->done.complete(outcome.value);
}

// The wait grows with each try: with a delay of 1000 it is 1000 ms, then 2000 ms, and a third busy
// answer goes to finish(). The job takes up no running slot meanwhile.
void retryLater(const std::shared_ptr<Thumbnails::State>& s, const JobPtr& job) {
    job->started = false;
    ++job->retries;
    const quint64 timer = ++s->nextTimer;
    job->timer = timer;
    s->after(s->busyRetryDelayMs * job->retries, [weak = std::weak_ptr<Thumbnails::State>(s), job, timer] {
        const auto state = weak.lock();
        // The ids differ when the job was stacked again, discarded or given a later timer since
        // this one was set.
        if (!state || job->timer != timer)
            return;
        job->timer = 0;
        if (job->done.isCompleted())
            return;
        state->push(job);
        pump(state);
    });
}

Task<void> make(std::shared_ptr<Thumbnails::State> s, JobPtr job) {
    auto asking = ask(s, job);
    const Outcome outcome = co_await std::move(asking);
    // The slot is freed before the final pump(), which can then give it to the next job.
    --s->running;
    if (outcome.busy && job->waiting > 0 && job->retries < Thumbnails::kBusyRetries)
        retryLater(s, job);
    else
        finish(*s, job, outcome);
    pump(s);
}

// Takes from the back, where the newest request is. During a hold the jobs stay stacked, and the
// last release pumps again.
void pump(const std::shared_ptr<Thumbnails::State>& s) {
    while (s->holds == 0 && s->running < Thumbnails::kRunningLimit && !s->pendingStack.empty()) {
        const JobPtr job = s->pendingStack.back();
        s->pendingStack.pop_back();
        job->started = true;
        // Counted before the start, because make() lowers the count when it ends.
        ++s->running;
        startDetached(make(s, job), kThumbnailQueueTag);
    }
}

} // namespace

Task<std::optional<QString>> ThumbRequest::result() const { return m_shared->done.future(); }

void ThumbRequest::cancel() const {
    // The exchange empties the function before it runs, so a second cancel, from this or another
    // copy, finds nothing to call.
    if (auto release = std::exchange(m_shared->release, {}))
        release();
}

Thumbnails::Thumbnails(HostCall host, TagPicture tagPicture, After after, int busyRetryDelayMs)
    : m_state(std::make_shared<State>()) {
    m_state->host = std::move(host);
    m_state->tagPicture = std::move(tagPicture);
    m_state->after = std::move(after);
    m_state->busyRetryDelayMs = busyRetryDelayMs;
    // The callback captures `this`, so the destructor has to remove it.
    m_spare = SpareCaches::add(QStringLiteral("thumbnail results"), [this] { clearMemoryCache(); });
}

Thumbnails::~Thumbnails() {
    // A trim after this queue is gone must not reach it.
    SpareCaches::remove(m_spare);
    // Nobody would start the waiting jobs any more: their callers get none rather than wait.
    const auto waiting = m_state->pendingStack;
    // Walks a copy, since discard() erases from pendingStack itself.
    for (const JobPtr& job : waiting)
        m_state->discard(job);
}

// The functions passed here capture nothing, so a call still suspended when the queue goes depends
// on none of its members.
std::unique_ptr<Thumbnails> Thumbnails::overHostChannels() {
    return std::make_unique<Thumbnails>(
        [](QString method, QVariantMap arguments) -> Task<QVariant> {
            const toolkit::MethodChannel channel = PlatformChannels::method(QStringLiteral("parvolan/media_tools"));
            auto call = channel.call(std::move(method), QVariant(std::move(arguments)));
            co_return co_await std::move(call);
        },
        // Reading tags belongs to the audio tag reader of the media player; until it is
        // wired in, an audio file without a host picture has none.
        [](QString) -> Task<std::optional<QByteArray>> { co_return std::nullopt; },
        [](int ms, std::function<void()> fire) { QTimer::singleShot(ms, std::move(fire)); });
}

int Thumbnails::defaultSize(ThumbKind kind) { return kind == ThumbKind::apk ? 192 : 448; }

ThumbRequest Thumbnails::request(const QString& path, ThumbKind kind, qint64 modified, std::optional<int> size) {
    State& s = *m_state;
    const int wanted = size.value_or(defaultSize(kind));
    const QString key = requestKey(kind, wanted, modified, path);
    ThumbRequest request;
    if (const auto remembered = s.known.take(key)) {
        // `release` stays empty here, so cancelling such a request does nothing.
        request.m_shared->done.complete(*remembered);
        return request;
    }
    JobPtr job = s.jobs.value(key);
    if (job) {
        if (!job->started) {
            // Asking again moves the job to the newest end. A job waiting for a retry is not on
            // the stack: unstack() finds nothing, and push() queues it at once in place of its
            // timer.
            s.unstack(job);
            s.push(job);
        }
    } else {
        job = std::make_shared<Job>();
        job->key = key;
        job->path = path;
        job->kind = kind;
        job->size = wanted;
        job->epoch = s.epoch;
        s.jobs.insert(key, job);
        s.push(job);
    }
    ++job->waiting;
    request.m_shared->done = job->done;
    request.m_shared->release = [weak = std::weak_ptr<State>(m_state), job] {
        const auto state = weak.lock();
        if (!state)
            return;
        --job->waiting;
        // A started job runs to its end even with no caller left, and its answer can still be
        // remembered.
        if (job->waiting <= 0 && !job->started)
            state->discard(job);
    };
    pump(m_state);
    return request;
}

// Looks up the default size only, and counts as a use that keeps the entry from being trimmed.
std::optional<std::optional<QString>> Thumbnails::peek(const QString& path, ThumbKind kind, qint64 modified) {
    return m_state->known.take(requestKey(kind, defaultSize(kind), modified, path));
}

std::optional<std::optional<QString>> Thumbnails::peekLatest(const QString& path, ThumbKind kind) {
    return m_state->latest.take(latestKey(kind, path));
}

// Entries under another size or modification time stay in `known`.
void Thumbnails::forget(const QString& path, ThumbKind kind, qint64 modified) {
    m_state->known.remove(requestKey(kind, defaultSize(kind), modified, path));
    m_state->latest.remove(latestKey(kind, path));
}

// Holds are counted: with two of them, the first release leaves one and nothing starts. The flag
// is shared by copies of the returned function, so together they release once.
std::function<void()> Thumbnails::hold() {
    ++m_state->holds;
    auto released = std::make_shared<bool>(false);
    return [weak = std::weak_ptr<State>(m_state), released] {
        const auto state = weak.lock();
        if (!state || std::exchange(*released, true))
            return;
        --state->holds;
        pump(state);
    };
}

void Thumbnails::clearMemoryCache() {
    State& s = *m_state;
    ++s.epoch;
    s.known.clear();
    s.latest.clear();
    for (const JobPtr& job : s.jobs) {
        // Unstarted jobs have yet to ask the host, so they move to the new epoch and their answers
        // are kept. Running ones keep the old epoch, and finish() does not store theirs.
        if (!job->started)
            job->epoch = s.epoch;
    }
}

int Thumbnails::running() const { return m_state->running; }
// Jobs waiting for a retry timer are counted neither here nor in running().
int Thumbnails::pending() const { return int(m_state->pendingStack.size()); }

} // namespace parvolan
