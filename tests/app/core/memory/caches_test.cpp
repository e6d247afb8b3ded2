/*
 * Pins down the eviction, sharing and queueing rules of three memory helpers. The byte cache is
 * driven directly with puts and gets. The async cache gets its loaders from Loads, which hold each
 * load open until the test finishes or fails it, while watch records what the caller received.
 * Finishing a load resumes its callers and starts the next waiting load within the same call, so
 * the checks follow directly without an event loop. The spare cache registry is shared state, so
 * its test removes what it added.
 */
#include "app/core/memory/bounded_async_cache.h"
#include "app/core/memory/byte_lru_cache.h"
#include "app/core/memory/spare_caches.h"
#include "toolkit/completer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using namespace parvolan;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QString key(int i) {
    return QStringLiteral("k%1").arg(i);
}

// ---- ByteLruCache ----

TEST(ByteLruCacheTest, BoundsByBytesAndByEntries) {
    struct Case {
        const char* name;
        qint64 byteLimit;
        int entryLimit;
        int puts;         // keys k0.. each of `length` bytes, in order
        qint64 length;
        int firstKept;    // the oldest key still held
    };
    // In "bytes make room", k0 and k1 take 80 of 100 bytes, k2 would make 120 and so pushes k0
    // out, and each later put does the same. After five puts k3 and k4 remain, which is 2 entries
    // and 80 bytes, with firstKept 3.
    const std::vector<Case> cases = {
        {"the 513th key evicts the oldest", 8 * kMiB, 512, 513, 10, 1},
        {"512 keys all fit", 8 * kMiB, 512, 512, 10, 0},
        {"the entry limit, not 512, bounds a small cache", 8 * kMiB, 3, 5, 10, 2},
        {"bytes make room", 100, 512, 5, 40, 3},
        {"exactly the byte limit fits", 100, 512, 2, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteLruCache cache(c.byteLimit, c.entryLimit);
        for (int i = 0; i < c.puts; ++i)
            cache.put(key(i), QByteArray(c.length, char('a' + i % 26)));
        // Keys go in by rising number and the oldest leave first, so the survivors are firstKept
        // up to puts - 1.
        EXPECT_EQ(cache.count(), c.puts - c.firstKept);
        EXPECT_EQ(cache.totalBytes(), (c.puts - c.firstKept) * c.length);
        // Checks both sides of the border: the newest evicted key is gone and the oldest kept one
        // is there. With firstKept 0 nothing was evicted, so there is no key to look for.
        if (c.firstKept > 0) {
            EXPECT_FALSE(cache.get(key(c.firstKept - 1)));
        }
        EXPECT_TRUE(cache.get(key(c.firstKept)));
    }
}

TEST(ByteLruCacheTest, AHitBecomesTheNewest) {
    ByteLruCache cache(8 * kMiB, 3);
    for (int i = 0; i < 3; ++i)
        cache.put(key(i), QByteArray(1, 'x'));
    // This read moves k0 behind k2, leaving the order k1, k2, k0, so the fourth key evicts k1
    // rather than k0.
    EXPECT_EQ(cache.get(key(0)), QByteArray(1, 'x'));
    cache.put(key(3), QByteArray(1, 'y'));
    EXPECT_TRUE(cache.get(key(0)));
    EXPECT_FALSE(cache.get(key(1)));
    EXPECT_TRUE(cache.get(key(2)));
}

TEST(ByteLruCacheTest, OversizedArrayKeepsNothingAndReplacingAdjustsTheTotal) {
    ByteLruCache cache(8 * kMiB, 512);
    cache.put(QStringLiteral("a"), QByteArray(100, 'a'));
    cache.put(QStringLiteral("b"), QByteArray(30, 'b'));
    // Replacing takes the old 100 bytes off the total before adding the new 10: 130 becomes 40,
    // not 140.
    cache.put(QStringLiteral("a"), QByteArray(10, 'A'));
    EXPECT_EQ(cache.totalBytes(), 40);
    EXPECT_EQ(cache.get(QStringLiteral("a")), QByteArray(10, 'A'));

    // Larger than 8 MiB: nothing is kept, and the older array of the key is gone too.
    cache.put(QStringLiteral("a"), QByteArray(8 * kMiB + 1, 'z'));
    EXPECT_FALSE(cache.get(QStringLiteral("a")));
    EXPECT_EQ(cache.totalBytes(), 30);
    EXPECT_EQ(cache.count(), 1);

    // An empty array is a real entry; a missing key would give nullopt, which does not equal an
    // empty QByteArray.
    cache.put(QStringLiteral("empty"), QByteArray());
    EXPECT_EQ(cache.get(QStringLiteral("empty")), QByteArray());

    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalBytes(), 0);
    EXPECT_FALSE(cache.get(QStringLiteral("b")));
}

TEST(ByteLruCacheTest, KeepsOnlyItsOwnBytesOfAView) {
    ByteLruCache cache(8 * kMiB, 512);

    // A whole array is kept as it is, shared with the caller.
    const QByteArray whole(1000, 'w');
    cache.put(QStringLiteral("whole"), whole);
    // Equal data pointers show that the bytes were shared, not copied.
    EXPECT_EQ(cache.get(QStringLiteral("whole"))->constData(), whole.constData());

    // The tail of a 1 MiB allocation must not keep the whole megabyte alive.
    QByteArray tail(kMiB, 't');
    // Cutting at the front or the end can leave ten bytes sitting in the megabyte allocation. The
    // capacity of 10 checked below shows that the cache stored a tight copy instead.
    tail.remove(0, kMiB - 10);
    QByteArray head(kMiB, 'h');
    head.chop(kMiB - 10);
    cache.put(QStringLiteral("tail"), tail);
    cache.put(QStringLiteral("head"), head);
    for (const char* name : {"tail", "head"}) {
        SCOPED_TRACE(name);
        const QByteArray kept = *cache.get(QString::fromLatin1(name));
        EXPECT_EQ(kept.size(), 10);
        EXPECT_EQ(kept.capacity(), 10);
    }
    EXPECT_EQ(*cache.get(QStringLiteral("tail")), QByteArray(10, 't'));

    // Bytes borrowed with fromRawData belong to someone else, who may change or free them.
    char buffer[] = "borrowed";
    cache.put(QStringLiteral("raw"), QByteArray::fromRawData(buffer, 8));
    // Changed after the put, so the entry still reads "borrowed" only if the cache took its own
    // copy.
    buffer[0] = 'X';
    EXPECT_EQ(*cache.get(QStringLiteral("raw")), QByteArray("borrowed"));
}

// ---- BoundedAsyncCache ----

using Cache = BoundedAsyncCache<QString, QByteArray>;
using Value = std::optional<QByteArray>;

// Loaders that finish only when the test says so, so that nothing depends on timing.
struct Loads {
    // One key can be loaded several times in a test, so each has a list of gates in starting
    // order. Finished gates stay in it and are skipped by next.
    std::map<QString, std::vector<toolkit::Completer<Value>>> pending;
    QStringList started;

    // The key is taken by value because the coroutine outlives the call that made it. The gate put
    // into pending is a copy that shares its outcome with the local one, so completing the copy
    // resumes this wait.
    static QCoro::Task<Value> wait(Loads* loads, QString key) {
        toolkit::Completer<Value> gate;
        loads->pending[key].push_back(gate);
        loads->started << key;
        co_return co_await gate;
    }

    // The loader keeps a pointer to this object, so the tests declare Loads before the cache and
    // it is destroyed after it.
    Cache::Loader loader(const QString& key) {
        return [this, key] { return wait(this, key); };
    }

    // Counts loads that were started, finished or not; a load still queued in the cache is not
    // among them.
    int count(const QString& key) const { return int(started.count(key)); }

    // Finishes the oldest unfinished load of `key`.
    void finish(const QString& key, Value value) { next(key).complete(std::move(value)); }
    void fail(const QString& key, const char* message) {
        next(key).completeError(std::make_exception_ptr(std::runtime_error(message)));
    }

private:
    // Throws when nothing is waiting, so a test that finishes a load the cache never started fails
    // at that point instead of passing by accident.
    toolkit::Completer<Value>& next(const QString& key) {
        for (auto& gate : pending[key]) {
            if (!gate.isCompleted())
                return gate;
        }
        throw std::logic_error("no load of " + key.toStdString() + " is waiting");
    }
};

// What one caller of `load` received.
struct Answer {
    // Separates "no answer yet" from an answer of null, as value is nullopt in both cases.
    bool done = false;
    Value value;
    // Stays empty unless the load threw, which tells a failed load from one answered with null.
    QString error;
};

// The task starts running right away, so an answer that is already available is filled in when
// this returns. The coroutine holds its own share of the answer, so callers may ignore the result.
// The lambda captures nothing and takes parameters, because captures would die with the temporary
// lambda while the coroutine is still suspended.
std::shared_ptr<Answer> watch(QCoro::Task<Value> task) {
    auto answer = std::make_shared<Answer>();
    [](QCoro::Task<Value> work, std::shared_ptr<Answer> into) -> QCoro::Task<void> {
        try {
            into->value = co_await std::move(work);
        } catch (const std::exception& e) {
            into->error = QString::fromUtf8(e.what());
        }
        // Set after either outcome, so once done is true, value and error are final.
        into->done = true;
    }(std::move(task), answer);
    return answer;
}

qint64 sizeOf(const QByteArray& bytes) {
    return bytes.size();
}

// The arguments are the entry limit, the byte limit, how many loads may run at once and how many
// may wait; sizeOf gives the bytes a value counts for.
Cache makeCache(int entries = 64, qint64 bytes = 8 * kMiB, int running = 2, int waiting = 64) {
    return Cache(entries, bytes, running, waiting, sizeOf);
}

TEST(BoundedAsyncCacheTest, CallersOfOneKeyShareOneLoad) {
    Loads loads;
    Cache cache = makeCache();
    const auto first = watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a"))));
    // The second caller joins the load already under way, and its own loader is not called.
    const auto second = watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a"))));
    EXPECT_EQ(loads.count(QStringLiteral("a")), 1);
    EXPECT_FALSE(first->done);

    loads.finish(QStringLiteral("a"), QByteArray("A"));
    EXPECT_EQ(first->value, QByteArray("A"));
    EXPECT_EQ(second->value, QByteArray("A"));

    // Kept: a third caller is answered without a load.
    const auto third = watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a"))));
    EXPECT_TRUE(third->done);
    EXPECT_EQ(third->value, QByteArray("A"));
    EXPECT_EQ(loads.count(QStringLiteral("a")), 1);
}

TEST(BoundedAsyncCacheTest, RunsAtMostTheRunningLimitAndServesTheNewestFirst) {
    Loads loads;
    Cache cache = makeCache(64, 8 * kMiB, 2, 64);
    for (int i = 0; i < 5; ++i)
        watch(cache.load(key(i), loads.loader(key(i))));
    // Two loads start at once and k2, k3 and k4 wait.
    EXPECT_EQ(loads.started, QStringList({key(0), key(1)}));
    EXPECT_EQ(cache.running(), 2);
    EXPECT_EQ(cache.waiting(), 3);

    // Each finished load makes room for the newest waiting one.
    loads.finish(key(0), QByteArray("0"));
    EXPECT_EQ(loads.started.last(), key(4));
    watch(cache.load(key(5), loads.loader(key(5))));
    // By now k2, k3 and k5 wait. Finishing k1 starts k5, and finishing k4, even with null, starts
    // k3, so k5 and k3 run and only k2 is left waiting.
    loads.finish(key(1), QByteArray("1"));
    EXPECT_EQ(loads.started.last(), key(5));
    loads.finish(key(4), std::nullopt);
    EXPECT_EQ(loads.started.last(), key(3));
    EXPECT_EQ(cache.running(), 2);
    EXPECT_EQ(cache.waiting(), 1);
}

TEST(BoundedAsyncCacheTest, AFullQueueDropsItsOldestLoad) {
    Loads loads;
    Cache cache = makeCache(64, 8 * kMiB, 1, 64);
    const auto running = watch(cache.load(QStringLiteral("running"), loads.loader(QStringLiteral("running"))));
    std::vector<std::shared_ptr<Answer>> queued;
    // One load more than the queue holds: the arrival of k64 pushes out k0, the oldest waiting
    // one.
    for (int i = 0; i < 65; ++i)
        queued.push_back(watch(cache.load(key(i), loads.loader(key(i)))));

    EXPECT_TRUE(queued[0]->done);
    // A dropped caller is answered with null and no error, so it cannot mistake the drop for a
    // failed load.
    EXPECT_EQ(queued[0]->value, std::nullopt);
    EXPECT_TRUE(queued[0]->error.isEmpty());
    EXPECT_FALSE(queued[1]->done);
    EXPECT_EQ(cache.waiting(), 64);
    EXPECT_EQ(loads.started, QStringList{QStringLiteral("running")});

    // The dropped key is forgotten: asking again queues a fresh load (dropping the next oldest).
    const auto again = watch(cache.load(key(0), loads.loader(key(0))));
    EXPECT_TRUE(queued[1]->done);
    EXPECT_FALSE(again->done);
    // The renewed k0 is now the newest in the queue, so it starts ahead of the loads that have
    // waited longer.
    loads.finish(QStringLiteral("running"), QByteArray("r"));
    EXPECT_EQ(loads.started.last(), key(0));
    loads.finish(key(0), QByteArray("0"));
    EXPECT_EQ(again->value, QByteArray("0"));
}

TEST(BoundedAsyncCacheTest, KeepsOnlyWhatFits) {
    struct Case {
        const char* name;
        Value value;
        qint64 byteLimit;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a value", QByteArray(10, 'v'), 100, true},
        {"exactly the byte limit", QByteArray(100, 'v'), 100, true},
        {"above the byte limit", QByteArray(101, 'v'), 100, false},
        {"null", std::nullopt, 100, false},
        {"an empty value is a value", QByteArray(), 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loads loads;
        Cache cache = makeCache(64, c.byteLimit);
        const auto first = watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a"))));
        loads.finish(QStringLiteral("a"), c.value);
        // The caller receives its value whether or not the cache could keep it.
        EXPECT_EQ(first->value, c.value);
        EXPECT_EQ(cache.holds(QStringLiteral("a")), c.kept);

        // What was not kept is loaded again.
        const auto second = watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a"))));
        EXPECT_EQ(loads.count(QStringLiteral("a")), c.kept ? 1 : 2);
        // A kept value answers at once, while a second load is still waiting for its gate.
        EXPECT_EQ(second->done, c.kept);
    }
}

TEST(BoundedAsyncCacheTest, EvictsTheLeastRecentlyUsedByCountAndBytes) {
    Loads loads;
    // Three entries or 100 bytes, whichever is reached first.
    Cache cache = makeCache(3, 100, 4, 64);
    // Loads and finishes in one step. This needs a free running slot, since finish throws if the
    // load has not started.
    const auto put = [&](const QString& k, qint64 length) {
        watch(cache.load(k, loads.loader(k)));
        loads.finish(k, QByteArray(length, 'x'));
    };
    put(QStringLiteral("a"), 10);
    put(QStringLiteral("b"), 10);
    put(QStringLiteral("c"), 10);
    watch(cache.load(QStringLiteral("a"), loads.loader(QStringLiteral("a")))); // a hit: a is newest
    put(QStringLiteral("d"), 10);
    EXPECT_FALSE(cache.holds(QStringLiteral("b")));
    // Asking holds does not count as a use. If it did, a would become newer than d here and would
    // outlive it below.
    EXPECT_TRUE(cache.holds(QStringLiteral("a")));

    // Held are c, a and d with 30 bytes. Adding e makes 115, dropping c leaves 105, and dropping a
    // as well leaves 95, which fits.
    put(QStringLiteral("e"), 85); // 10 (a) + 10 (d) + 85 > 100: the oldest go until it fits
    EXPECT_FALSE(cache.holds(QStringLiteral("c")));
    EXPECT_FALSE(cache.holds(QStringLiteral("a")));
    EXPECT_TRUE(cache.holds(QStringLiteral("d")));
    EXPECT_TRUE(cache.holds(QStringLiteral("e")));
    EXPECT_EQ(cache.totalBytes(), 95);
    EXPECT_EQ(cache.resultCount(), 2);
}

TEST(BoundedAsyncCacheTest, AFailingLoaderFailsOnlyItsOwnCallers) {
    Loads loads;
    // With one running slot, "good" has to wait behind "bad", so the test also shows that a
    // failure frees the slot.
    Cache cache = makeCache(64, 8 * kMiB, 1, 64);
    const auto broken = watch(cache.load(QStringLiteral("bad"), loads.loader(QStringLiteral("bad"))));
    const auto brokenToo = watch(cache.load(QStringLiteral("bad"), loads.loader(QStringLiteral("bad"))));
    const auto other = watch(cache.load(QStringLiteral("good"), loads.loader(QStringLiteral("good"))));

    loads.fail(QStringLiteral("bad"), "disk on fire");
    EXPECT_EQ(broken->error, QStringLiteral("disk on fire"));
    EXPECT_EQ(brokenToo->error, QStringLiteral("disk on fire"));
    EXPECT_FALSE(cache.holds(QStringLiteral("bad")));
    EXPECT_EQ(cache.running(), 1); // the queue moved on

    loads.finish(QStringLiteral("good"), QByteArray("g"));
    EXPECT_EQ(other->value, QByteArray("g"));

    // The failed key is tried again.
    const auto retry = watch(cache.load(QStringLiteral("bad"), loads.loader(QStringLiteral("bad"))));
    loads.finish(QStringLiteral("bad"), QByteArray("b"));
    EXPECT_EQ(retry->value, QByteArray("b"));

    // A loader that throws before it hands out a task, and an empty loader, fail the same way.
    const Cache::Loader throwing = []() -> QCoro::Task<Value> { throw std::runtime_error("no task"); };
    // The lambda is a plain function, not a coroutine, so it throws at the call itself and the
    // caller's answer is there immediately.
    EXPECT_EQ(watch(cache.load(QStringLiteral("t"), throwing))->error, QStringLiteral("no task"));
    EXPECT_FALSE(watch(cache.load(QStringLiteral("e"), Cache::Loader()))->error.isEmpty());
    // Loads that failed to start must give their slot back too; with a limit of one, a lost slot
    // would block later loads.
    EXPECT_EQ(cache.running(), 0);
}

TEST(BoundedAsyncCacheTest, ClearDropsWaitingLoadsAndKeepsNothingOfRunningOnes) {
    Loads loads;
    Cache cache = makeCache(64, 8 * kMiB, 1, 64);
    watch(cache.load(QStringLiteral("kept"), loads.loader(QStringLiteral("kept"))));
    loads.finish(QStringLiteral("kept"), QByteArray("k"));
    const auto running = watch(cache.load(QStringLiteral("run"), loads.loader(QStringLiteral("run"))));
    const auto queued = watch(cache.load(QStringLiteral("wait"), loads.loader(QStringLiteral("wait"))));

    // Three states meet here: a stored result is dropped, a waiting load is answered with null
    // without its loader being called, and a running load goes on.
    cache.clear();
    EXPECT_FALSE(cache.holds(QStringLiteral("kept")));
    EXPECT_EQ(cache.totalBytes(), 0);
    EXPECT_TRUE(queued->done);
    EXPECT_EQ(queued->value, std::nullopt);
    EXPECT_EQ(loads.count(QStringLiteral("wait")), 0);

    // The caller still gets the value of the running load, but the value is not stored, or data
    // from before the clear would come back into the cache.
    loads.finish(QStringLiteral("run"), QByteArray("r"));
    EXPECT_EQ(running->value, QByteArray("r"));
    EXPECT_FALSE(cache.holds(QStringLiteral("run")));
}

TEST(BoundedAsyncCacheTest, ClearResultsLetsWaitingLoadsKeepTheirValues) {
    Loads loads;
    Cache cache = makeCache(64, 8 * kMiB, 1, 64);
    watch(cache.load(QStringLiteral("old"), loads.loader(QStringLiteral("old"))));
    loads.finish(QStringLiteral("old"), QByteArray("o"));
    const auto running = watch(cache.load(QStringLiteral("run"), loads.loader(QStringLiteral("run"))));
    const auto queued = watch(cache.load(QStringLiteral("wait"), loads.loader(QStringLiteral("wait"))));

    // Unlike clear, this leaves the queue alone: the waiting caller is not answered yet.
    cache.clearResults();
    EXPECT_FALSE(cache.holds(QStringLiteral("old")));
    EXPECT_FALSE(queued->done);

    // Finishing "run" starts "wait", so the next line finds its gate. That load began after the
    // clear, which is why its value may be kept.
    loads.finish(QStringLiteral("run"), QByteArray("r"));
    loads.finish(QStringLiteral("wait"), QByteArray("w"));
    EXPECT_EQ(running->value, QByteArray("r"));
    EXPECT_EQ(queued->value, QByteArray("w"));
    EXPECT_FALSE(cache.holds(QStringLiteral("run"))); // it ran in the cleared epoch
    EXPECT_TRUE(cache.holds(QStringLiteral("wait")));
}

TEST(BoundedAsyncCacheTest, ACallerMayAskAgainFromItsContinuation) {
    Loads loads;
    Cache cache = makeCache();
    std::shared_ptr<Answer> again;
    [](Cache* cache, Loads* loads, std::shared_ptr<Answer>* again) -> QCoro::Task<void> {
        const Value first = co_await cache->load(QStringLiteral("a"), loads->loader(QStringLiteral("a")));
        if (!first)
            *again = watch(cache->load(QStringLiteral("a"), loads->loader(QStringLiteral("a"))));
    }(&cache, &loads, &again);
    // Null resumes the caller inside this call, and it asks for the same key again while the first
    // load is still being wound up. The cache must have forgotten that load by then, or the new
    // request would join it and the count would stay at 1.
    loads.finish(QStringLiteral("a"), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->done);
    EXPECT_EQ(loads.count(QStringLiteral("a")), 2);
    loads.finish(QStringLiteral("a"), QByteArray("A"));
    EXPECT_EQ(again->value, QByteArray("A"));
}

TEST(BoundedAsyncCacheTest, WaitingCallersHearNullWhenTheCacheGoes) {
    Loads loads;
    std::shared_ptr<Answer> running;
    std::shared_ptr<Answer> queued;
    {
        // The cache is destroyed at the end of this block with one load running and one waiting.
        // Loads lives outside, so the running one can still be finished afterwards.
        Cache cache = makeCache(64, 8 * kMiB, 1, 64);
        running = watch(cache.load(QStringLiteral("run"), loads.loader(QStringLiteral("run"))));
        queued = watch(cache.load(QStringLiteral("wait"), loads.loader(QStringLiteral("wait"))));
    }
    EXPECT_TRUE(queued->done);
    EXPECT_EQ(queued->value, std::nullopt);
    // The load finishes without its cache, and its caller still receives the value.
    loads.finish(QStringLiteral("run"), QByteArray("r"));
    EXPECT_EQ(running->value, QByteArray("r"));
}

// ---- spare caches ----

TEST(SpareCachesTest, TrimClearsEveryRegisteredCacheInOrder) {
    QStringList cleared;
    const auto first = SpareCaches::add(QStringLiteral("first"), [&] { cleared << QStringLiteral("first"); });
    // The throwing callback stands between the other two, so "second" is cleared only if the trim
    // carries on past a failure.
    const auto broken = SpareCaches::add(QStringLiteral("broken"), [] { throw std::runtime_error("stuck"); });
    const auto second = SpareCaches::add(QStringLiteral("second"), [&] { cleared << QStringLiteral("second"); });
    trimSpareCaches();
    EXPECT_EQ(cleared, QStringList({QStringLiteral("first"), QStringLiteral("second")}));

    // The handles returned by add are what remove needs; the one left in place shows that removal
    // touches only its own entry.
    SpareCaches::remove(first);
    SpareCaches::remove(broken);
    cleared.clear();
    trimSpareCaches();
    EXPECT_EQ(cleared, QStringList{QStringLiteral("second")});
    // The callback refers to the local list, so it must leave the registry before the test
    // returns, or a later trim would write to a dead object.
    SpareCaches::remove(second);
}

} // namespace
