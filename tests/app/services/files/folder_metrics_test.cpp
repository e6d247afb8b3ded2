// Folder metrics against a small real tree, with a hand-driven clock and hand-fired deadline
// timers: nothing here waits on wall time. Scans still run in real workers, so the tests wait
// for their answers with runUntil (a liveness bound only).
#include "app/services/files/folder_metrics_service.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include <sys/stat.h>

namespace parvolan {

void PrintTo(const FolderMetrics& m, std::ostream* os) {
    *os << "(" << m.itemCount << ", " << m.totalBytes << (m.partial ? ", partial)" : ")");
}

namespace {

using namespace std::chrono_literals;

constexpr const char* kTimedOut = "Folder access timed out; try again";
constexpr const char* kBusy = "Folder details are busy; try again";

std::string utf8(const QString& s) {
    return s.toStdString();
}

void makeSizedFile(const QString& path, int size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << utf8(path);
    file.write(QByteArray(size, 'x'));
}

// A load's answer or the sentence it failed with, filled in when the load ends.
struct Outcome {
    std::optional<FolderMetrics> value;
    std::optional<QString> error;
    bool done() const { return value || error; }
};

std::shared_ptr<Outcome> start(QCoro::Task<FolderMetrics> task) {
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<FolderMetrics> work, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            out->value = co_await std::move(work);
        } catch (const FileSystemException& e) {
            out->error = e.message();
        }
    }(std::move(task), outcome);
    return outcome;
}

bool allDone(const std::vector<std::shared_ptr<Outcome>>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done(); });
}

// Deadline timers that fire only when the test says so.
struct FakeTimers {
    struct Timer {
        std::chrono::microseconds delay;
        std::function<void()> fire;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Timer>> timers;

    FolderMetricsService::TimerStart starter() {
        return [this](std::chrono::microseconds delay, std::function<void()> fire) {
            auto timer = std::make_shared<Timer>(Timer{delay, std::move(fire)});
            timers.push_back(timer);
            return std::function<void()>([timer] { timer->cancelled = true; });
        };
    }
    void fire(std::size_t index) {
        ASSERT_LT(index, timers.size());
        ASSERT_FALSE(timers[index]->cancelled);
        timers[index]->fire();
    }
};

// The tree every case runs against (sizes in bytes):
//   <tmp>/root
//     Folder/  a 10, b 20, c 30, .h1 100, .h2 200
//              Sub/  d 40, .e 1000, Deeper/ f 50, .hidden/ g 400
//              file-link -> Elsewhere/big, dir-link -> Elsewhere
//     Elsewhere/ big 2000
//     Pipes/  x 5, fifo
//     Many/   100 files of 1 byte
//     Wide/   one/ 7, two/ 7, three/ 7
//     inside-link -> Elsewhere, out-link -> <tmp>/outside
//   <tmp>/outside/secret 9
class FolderMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = m_tmp.path() + QStringLiteral("/root");
        for (const char* folder : {"Folder/Sub/Deeper", "Folder/Sub/.hidden", "Elsewhere", "Pipes", "Many",
                                   "Wide/one", "Wide/two", "Wide/three", "../outside"})
            ASSERT_TRUE(QDir().mkpath(path(folder)));
        const std::vector<std::pair<const char*, int>> files = {
            {"Folder/a", 10},       {"Folder/b", 20},          {"Folder/c", 30},         {"Folder/.h1", 100},
            {"Folder/.h2", 200},    {"Folder/Sub/d", 40},      {"Folder/Sub/.e", 1000},  {"Folder/Sub/Deeper/f", 50},
            {"Folder/Sub/.hidden/g", 400}, {"Elsewhere/big", 2000}, {"Pipes/x", 5},      {"Wide/one/f", 7},
            {"Wide/two/f", 7},      {"Wide/three/f", 7},       {"../outside/secret", 9},
        };
        for (const auto& [name, size] : files)
            makeSizedFile(path(name), size);
        for (int i = 0; i < 100; ++i)
            makeSizedFile(path("Many/f") + QString::number(i), 1);
        ASSERT_TRUE(QFile::link(path("Elsewhere/big"), path("Folder/file-link")));
        ASSERT_TRUE(QFile::link(path("Elsewhere"), path("Folder/dir-link")));
        ASSERT_TRUE(QFile::link(path("Elsewhere"), path("inside-link")));
        ASSERT_TRUE(QFile::link(path("../outside"), path("out-link")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("Pipes/fifo")).constData(), 0600), 0) << std::strerror(errno);
    }

    QString path(const char* relative) const { return m_root + QLatin1Char('/') + QLatin1String(relative); }

    FolderMetricsService::Options options() {
        FolderMetricsService::Options options;
        options.clock = [now = m_now] { return now->load(); };
        options.startTimer = m_timers.starter();
        return options;
    }

    void advance(std::chrono::microseconds by) { *m_now += by.count(); }

    // Runs a load to its end: its answer, or the sentence it failed with.
    static std::variant<FolderMetrics, std::string> loaded(FolderMetricsService& service, const QString& folder) {
        try {
            return test::await(service.load(folder));
        } catch (const FileSystemException& e) {
            return utf8(e.message());
        }
    }

    QTemporaryDir m_tmp;
    QString m_root;
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(1'000'000);
    FakeTimers m_timers;
};

using Answer = std::variant<FolderMetrics, std::string>;

TEST_F(FolderMetricsTest, CountsVisibleItemsAndSumsTheWholeTree) {
    FolderMetricsService service(m_root, options());
    // Hidden files and folders, and everything reached through a link, are left out; the
    // links themselves are neither items nor a reason to call the answer partial.
    EXPECT_EQ(loaded(service, path("Folder")), Answer(FolderMetrics{4, 150, false}));
    EXPECT_EQ(loaded(service, path("Folder/Sub")), Answer(FolderMetrics{2, 90, false}));
    // The root itself, given in an untidy form.
    EXPECT_EQ(loaded(service, m_root + QStringLiteral("/Folder/..//")),
              Answer(FolderMetrics{5, 150 + 2000 + 5 + 100 + 21, true})); // Pipes' fifo makes it partial
    // Something that is neither a file nor a folder is not an item and makes the answer partial.
    EXPECT_EQ(loaded(service, path("Pipes")), Answer(FolderMetrics{1, 5, true}));
}

TEST_F(FolderMetricsTest, RefusalsAndTheirSentences) {
    FolderMetricsService service(m_root, options());
    const std::vector<std::pair<QString, std::string>> rows = {
        {QStringLiteral("/etc"), "This location is outside your storage"},
        {path("../outside"), "This location is outside your storage"},
        {m_root + QStringLiteral("-sibling"), "This location is outside your storage"},
        // The path check's own sentences pass through unchanged.
        {path("out-link"), "This shortcut leads outside your storage"},
        {path("missing"), std::strerror(ENOENT)},
        // Inside the root, but not a folder reached without links.
        {path("Folder/a"), "Folder details are unavailable"},
        {path("inside-link"), "Folder details are unavailable"},
    };
    for (const auto& [folder, sentence] : rows) {
        SCOPED_TRACE(utf8(folder));
        const auto outcome = start(service.load(folder));
        if (sentence == "This location is outside your storage") {
            // Refused before anything is queued or started.
            ASSERT_TRUE(outcome->error);
            EXPECT_EQ(service.runningScans(), 0);
            EXPECT_EQ(service.waitingRequests(), 0);
        }
        ASSERT_TRUE(test::runUntil([&] { return outcome->done(); }));
        EXPECT_EQ(utf8(outcome->error.value_or(QStringLiteral("(answered)"))), sentence);
    }
}

TEST_F(FolderMetricsTest, LoadsShareOneScanAndAnswersAreRemembered) {
    FolderMetricsService service(m_root, options());
    const FolderMetrics before{4, 150, false};
    const auto first = start(service.load(path("Folder")));
    const auto second = start(service.load(path("Folder/Sub/..")));
    EXPECT_EQ(service.runningScans(), 1);
    EXPECT_EQ(service.waitingRequests(), 0);
    ASSERT_TRUE(test::runUntil([&] { return first->done() && second->done(); }));
    EXPECT_EQ(first->value, before);
    EXPECT_EQ(second->value, before);

    makeSizedFile(path("Folder/new"), 5);
    const FolderMetrics after{5, 155, false};
    advance(299s);
    const auto cached = start(service.load(path("Folder")));
    EXPECT_EQ(service.runningScans(), 0);
    EXPECT_EQ(cached->value, before); // answered at once, from memory

    service.invalidate();
    EXPECT_EQ(loaded(service, path("Folder")), Answer(after));

    // An answer lives 300 seconds from when it was found.
    makeSizedFile(path("Folder/newer"), 6);
    advance(300s);
    EXPECT_EQ(loaded(service, path("Folder")), Answer(FolderMetrics{6, 161, false}));

    // A scan under way when the answers are forgotten still answers, but is not remembered.
    service.invalidate();
    const auto detached = start(service.load(path("Folder")));
    service.invalidate();
    ASSERT_TRUE(test::runUntil([&] { return detached->done(); }));
    makeSizedFile(path("Folder/newest"), 7);
    EXPECT_EQ(loaded(service, path("Folder")), Answer(FolderMetrics{7, 168, false}));
}

TEST_F(FolderMetricsTest, RemembersTheMostRecentlyUsedAnswers) {
    auto opts = options();
    opts.cacheLimit = 2;
    FolderMetricsService service(m_root, opts);
    for (const char* folder : {"Folder", "Wide", "Folder", "Many"})
        ASSERT_TRUE(std::holds_alternative<FolderMetrics>(loaded(service, path(folder))));
    // "Folder" was asked for again after "Wide", so "Wide" is the one forgotten.
    const auto folder = start(service.load(path("Folder")));
    EXPECT_EQ(service.runningScans(), 0);
    EXPECT_TRUE(folder->done());
    const auto wide = start(service.load(path("Wide")));
    EXPECT_EQ(service.runningScans(), 1);
    ASSERT_TRUE(test::runUntil([&] { return wide->done(); }));
}

TEST_F(FolderMetricsTest, AtMostTwoScansAndABoundedQueue) {
    FolderMetricsService service(m_root, options());
    std::vector<std::shared_ptr<Outcome>> outcomes;
    outcomes.push_back(start(service.load(path("Folder"))));
    outcomes.push_back(start(service.load(path("Wide"))));
    outcomes.push_back(start(service.load(path("Many"))));
    EXPECT_EQ(service.runningScans(), 2);
    EXPECT_EQ(service.waitingRequests(), 1);
    // Folders that do not exist still take a place in the queue: the check runs in the scan.
    for (int i = 0; i < 255; ++i)
        outcomes.push_back(start(service.load(path("q") + QString::number(i))));
    EXPECT_EQ(service.waitingRequests(), 256);

    const auto refused = start(service.load(path("Elsewhere")));
    ASSERT_TRUE(refused->done());
    EXPECT_EQ(utf8(refused->error.value_or(QString())), kBusy);
    // Joining a request that already waits needs no new place.
    outcomes.push_back(start(service.load(path("Many"))));
    EXPECT_FALSE(outcomes.back()->done());

    ASSERT_TRUE(test::runUntil([&] { return allDone(outcomes); }, 30'000));
    EXPECT_EQ(outcomes[0]->value, (FolderMetrics{4, 150, false}));
    EXPECT_EQ(outcomes[2]->value, (FolderMetrics{100, 100, false}));
    EXPECT_EQ(outcomes.back()->value, outcomes[2]->value);
    EXPECT_EQ(utf8(outcomes[3]->error.value_or(QString())), std::strerror(ENOENT));
    EXPECT_EQ(service.runningScans(), 0);
    EXPECT_EQ(service.waitingRequests(), 0);
}

TEST_F(FolderMetricsTest, TheDeadlineAnswersForAScanThatTakesTooLong) {
    FolderMetricsService service(m_root, options());
    const auto running = start(service.load(path("Folder")));
    const auto other = start(service.load(path("Wide")));
    const auto waiting = start(service.load(path("Many")));
    ASSERT_EQ(m_timers.timers.size(), 3u);
    EXPECT_EQ(m_timers.timers[0]->delay, 30s);

    // A waiting request leaves the queue at once.
    m_timers.fire(2);
    EXPECT_EQ(utf8(waiting->error.value_or(QString())), kTimedOut);
    EXPECT_EQ(service.waitingRequests(), 0);

    // A running scan answers its callers now, keeps its slot until it ends, and is dropped.
    m_timers.fire(0);
    EXPECT_EQ(utf8(running->error.value_or(QString())), kTimedOut);
    EXPECT_EQ(service.runningScans(), 2);
    ASSERT_TRUE(test::runUntil([&] { return service.runningScans() == 0; }));
    EXPECT_FALSE(running->value);
    EXPECT_EQ(other->value, (FolderMetrics{3, 21, false}));
    EXPECT_TRUE(m_timers.timers[1]->cancelled);

    // Not remembered: the next load scans again.
    const auto again = start(service.load(path("Folder")));
    EXPECT_EQ(service.runningScans(), 1);
    // The time is already up when the scan would start: it answers the same way.
    advance(30s);
    ASSERT_TRUE(test::runUntil([&] { return again->done(); }));
    EXPECT_EQ(utf8(again->error.value_or(QString())), kTimedOut);
}

TEST_F(FolderMetricsTest, LimitsGiveLowerBoundsRatherThanErrors) {
    struct Row {
        const char* folder;
        int entryBudget;
        int pendingLimit;
        FolderMetrics expected;
    };
    const std::vector<Row> rows = {
        {"Many", 3, 4096, {3, 3, true}},
        // At the limits themselves nothing is cut: the budget is reached only after the last
        // entry, and the pending list holds exactly as many folders as it may.
        {"Many", 100, 4096, {100, 100, false}},
        {"Many", 99, 4096, {99, 99, true}},
        {"Wide", 100'000, 3, {3, 21, false}},
        {"Wide", 100'000, 2, {3, 14, true}},
        // Every subfolder is an item, but only the first one found is walked.
        {"Wide", 100'000, 1, {3, 7, true}},
        // The entry limit also counts what lies deeper down.
        {"Wide", 6, 4096, {3, 21, false}},
        {"Wide", 5, 4096, {3, 14, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " entries " + std::to_string(row.entryBudget) + " pending " +
                     std::to_string(row.pendingLimit));
        auto opts = options();
        opts.entryBudget = row.entryBudget;
        opts.pendingLimit = row.pendingLimit;
        FolderMetricsService service(m_root, opts);
        EXPECT_EQ(loaded(service, path(row.folder)), Answer(row.expected));
    }
}

TEST_F(FolderMetricsTest, TheTimeBudgetStopsTheWalk) {
    const FolderMetricsService::ScanLimits limits;
    // Each reading of this clock is a microsecond later than the last.
    auto ticks = std::make_shared<std::atomic<qint64>>(0);
    const FolderMetricsService::Clock ticking = [ticks] { return ticks->fetch_add(1); };
    const FolderMetrics some = FolderMetricsService::scan(m_root, path("Many"), 20us, limits, ticking);
    EXPECT_TRUE(some.partial);
    EXPECT_GT(some.itemCount, 0);
    EXPECT_LT(some.itemCount, 100);
    EXPECT_EQ(some.totalBytes, some.itemCount);

    // Nothing measured before the time ran out is a time-out, not an empty answer.
    const FolderMetricsService::Clock still = [] { return qint64(0); };
    try {
        FolderMetricsService::scan(m_root, path("Many"), 0us, limits, still);
        ADD_FAILURE() << "expected a time-out";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(utf8(e.message()), kTimedOut);
    }
}

TEST_F(FolderMetricsTest, DisposeAnswersEveryWaiterWithTheEmptyValue) {
    FolderMetricsService service(m_root, options());
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (const char* folder : {"Folder", "Wide", "Many", "Folder"})
        outcomes.push_back(start(service.load(path(folder))));
    ASSERT_EQ(service.waitingRequests(), 1);

    service.dispose();
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome->value, FolderMetrics::empty());
    EXPECT_EQ(service.waitingRequests(), 0);
    for (const auto& timer : m_timers.timers)
        EXPECT_TRUE(timer->cancelled);
    EXPECT_EQ(loaded(service, path("Folder")), Answer(FolderMetrics::empty()));
    EXPECT_EQ(loaded(service, QStringLiteral("/etc")), Answer(FolderMetrics::empty()));

    // The scans still in their workers end quietly; their answers go nowhere.
    ASSERT_TRUE(test::runUntil([&] { return service.runningScans() == 0; }));
    EXPECT_EQ(outcomes[0]->value, FolderMetrics::empty());
}

} // namespace
} // namespace parvolan
