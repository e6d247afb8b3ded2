#pragma once

#include "toolkit/completer.h"
#include "app/core/async/detached.h"

#include "app/core/async/task.h"
#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace parvolan {

// Loads values by key, at most `runningLimit` at a time, and keeps the results that fit in a
// least-recently-used store bounded by entry count and bytes.
//
// - One load per key: every caller asking for a key that is queued or running shares that load.
// - Waiting loads are served newest first (what the user looks at now beats what scrolled away);
//   once `waitingLimit` loads wait, the oldest is dropped and its callers receive null.
// - A null value (std::nullopt) is answered but never kept, so the next request loads again.
// - A failing loader fails only the callers of its own key; nothing is kept.
//
// Keys are hashed with `Hash`, std::hash<K> by default (Qt provides it for QString, QByteArray
// and QUrl). Everything runs on the interface thread; the loaders may hand work to workers.
// Loads still running when the cache goes keep what they need alive and finish normally.
template <typename K, typename V, typename Hash = std::hash<K>> class BoundedAsyncCache {
public:
    using Loader = std::function<Task<std::optional<V>>()>;
    using SizeOf = std::function<qint64(const V&)>;

    BoundedAsyncCache(int entryLimit, qint64 byteLimit, int runningLimit, int waitingLimit, SizeOf sizeOf)
        : m_state(std::make_shared<State>()) {
        m_state->entryLimit = entryLimit;
        m_state->byteLimit = byteLimit;
        m_state->runningLimit = runningLimit;
        m_state->waitingLimit = waitingLimit;
        m_state->sizeOf = std::move(sizeOf);
    }

    // Nobody would ever run the waiting loads: their callers get null rather than wait forever.
    ~BoundedAsyncCache() { clear(); }

    BoundedAsyncCache(const BoundedAsyncCache&) = delete;
    BoundedAsyncCache& operator=(const BoundedAsyncCache&) = delete;

    // The value of `key`: a kept result at once, else the key's load (started or joined).
    Task<std::optional<V>> load(K key, Loader loader) {
        State& s = *m_state;
        if (const auto kept = s.results.find(key); kept != s.results.end()) {
            s.order.splice(s.order.end(), s.order, kept->second.at);
            return answer(kept->second.value);
        }
        if (const auto job = s.jobs.find(key); job != s.jobs.end())
            return job->second->done.future();
        JobPtr dropped;
        if (int(s.queue.size()) >= s.waitingLimit && !s.queue.empty()) {
            dropped = s.queue.front();
            s.queue.pop_front();
            s.jobs.erase(dropped->key);
        }
        auto job = std::make_shared<Job>(Job{key, std::move(loader), s.epoch, {}});
        s.jobs.emplace(std::move(key), job);
        s.queue.push_back(job);
        auto waiting = job->done.future();
        pump(m_state);
        // Last, once the cache is consistent: the dropped load's callers resume inside this call.
        if (dropped)
            dropped->done.complete(std::nullopt);
        return waiting;
    }

    // Drops the kept results; queued and running loads go on, and the queued ones still keep
    // what they load.
    void clearResults() {
        State& s = *m_state;
        ++s.epoch;
        s.dropResults();
        for (const JobPtr& job : s.queue)
            job->epoch = s.epoch;
    }

    // Drops the kept results and every queued load (its callers receive null). Running loads
    // still answer their callers but keep nothing.
    void clear() {
        State& s = *m_state;
        ++s.epoch;
        s.dropResults();
        auto queued = std::move(s.queue);
        s.queue.clear();
        for (const JobPtr& job : queued)
            s.jobs.erase(job->key);
        for (const JobPtr& job : queued)
            job->done.complete(std::nullopt);
    }

    int resultCount() const { return int(m_state->results.size()); }
    qint64 totalBytes() const { return m_state->totalBytes; }
    int running() const { return m_state->running; }
    int waiting() const { return int(m_state->queue.size()); }
    bool holds(const K& key) const { return m_state->results.count(key) > 0; }

private:
    struct Job {
        K key;
        Loader loader;
        quint64 epoch = 0;
        toolkit::Completer<std::optional<V>> done;
    };
    using JobPtr = std::shared_ptr<Job>;

    struct Result {
        V value;
        qint64 size = 0;
        typename std::list<K>::iterator at;
    };

    struct State {
        int entryLimit = 0;
        qint64 byteLimit = 0;
        int runningLimit = 0;
        int waitingLimit = 0;
        SizeOf sizeOf;

        std::unordered_map<K, Result, Hash> results;
        std::list<K> order; // least recently used first
        std::unordered_map<K, JobPtr, Hash> jobs;
        std::deque<JobPtr> queue; // arrival order
        qint64 totalBytes = 0;
        int running = 0;
        quint64 epoch = 0;

        void dropResults() {
            results.clear();
            order.clear();
            totalBytes = 0;
        }

        void removeOldest() {
            const auto oldest = results.find(order.front());
            totalBytes -= oldest->second.size;
            results.erase(oldest);
            order.pop_front();
        }

        void keep(const K& key, V value, qint64 size) {
            if (const auto older = results.find(key); older != results.end()) {
                totalBytes -= older->second.size;
                order.erase(older->second.at);
                results.erase(older);
            }
            order.push_back(key);
            results.emplace(key, Result{std::move(value), size, std::prev(order.end())});
            totalBytes += size;
            while (!results.empty() && (int(results.size()) > entryLimit || totalBytes > byteLimit))
                removeOldest();
        }
    };

    static Task<std::optional<V>> answer(std::optional<V> value) { co_return value; }

    static void pump(std::shared_ptr<State> state) {
        while (state->running < state->runningLimit && !state->queue.empty()) {
            JobPtr job = state->queue.back();
            state->queue.pop_back();
            ++state->running;
            startDetached(run(state, std::move(job)), QStringLiteral("BoundedAsyncCache"));
        }
    }

    // Started without waiting: the job's completer carries the outcome to its callers.
    static Task<void> run(std::shared_ptr<State> state, JobPtr job) {
        State& s = *state;
        std::optional<V> value;
        qint64 size = 0;
        std::exception_ptr failure;
        try {
            value = co_await job->loader();
            if (value)
                size = std::clamp<qint64>(s.sizeOf ? s.sizeOf(*value) : 0, 0, s.byteLimit + 1);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && value && job->epoch == s.epoch && size <= s.byteLimit)
            s.keep(job->key, *value, size);
        // The bookkeeping is settled before the callers resume: a caller that asks for the
        // same key again from its continuation starts a fresh load (or finds the kept result)
        // instead of joining this finished one.
        if (const auto recorded = s.jobs.find(job->key); recorded != s.jobs.end() && recorded->second == job)
            s.jobs.erase(recorded);
        --s.running;
        if (failure)
            job->done.completeError(failure);
        else
            job->done.complete(std::move(value));
        pump(state);
    }

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
