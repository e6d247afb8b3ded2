/*
 * Runs TransferCenter over a real settings file in a temporary folder and with a clock the tests
 * set, so ids, speeds and ages come out as exact numbers. A typical test begins a record or job,
 * moves it, ends it and then looks at items(), jobs() or the stored JSON. Saves and loads are
 * asynchronous: flush() is awaited before the stored text is read, and load() before stored
 * records are expected. A restart is played by opening a new store over the same file and making a
 * new center on it.
 */
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace parvolan;
using parvolan::test::await;

namespace {

constexpr auto kSent = VelkTransferDirection::sent;
constexpr auto kReceived = VelkTransferDirection::received;
constexpr auto kMoving = VelkTransferState::moving;
constexpr auto kDone = VelkTransferState::done;
constexpr auto kStopped = VelkTransferState::stopped;

class TransferCenterTest : public ::testing::Test {
protected:
    // The store's path lies inside the temporary folder, so the folder is checked before the store
    // is opened.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        openStore();
    }
    // A center's load and save go on after the center and reach the store on a later turn of
    // the event loop: they end before the store goes, or they would read and write the next
    // test's store.
    void TearDown() override {
        // Turning the event loop first lets late saves reach the store; a flush before that would
        // miss them.
        parvolan::test::drainEvents();
        await(store().flush());
    }

    // A fresh store over the same file, as after a restart. The earlier ones stay for the
    // centers that still read them.
    void openStore() {
        // On the first call there is no store yet. Later calls flush the current one, so that the
        // new store reads a complete file.
        if (!m_stores.empty())
            await(store().flush());
        m_stores.push_back(std::make_unique<SettingsStore>(m_dir.filePath("settings.json")));
    }
    // Returns the newest store. A center keeps using the one it was made with, even after
    // openStore() has added another.
    SettingsStore& store() const { return *m_stores.back(); }

    // The clock callback reads m_now at each call, so a test moves time for a living center by
    // assigning to m_now.
    std::unique_ptr<TransferCenter> makeCenter() {
        return std::make_unique<TransferCenter>(store(), [this] { return m_now; });
    }

    // Writes the text as it stands, without checking it, which lets tests plant broken histories.
    // It has to run before the center loads.
    void storeHistory(const QString& json) {
        ASSERT_TRUE(await(store().setString(TransferCenter::kHistoryKey, json)));
    }
    // A key that was never written reads as an empty string here.
    QString storedHistory() const {
        return store().getString(TransferCenter::kHistoryKey).value_or(QString());
    }

    // Declared before the stores so that it is destroyed after them and their file's folder still
    // exists while they go.
    QTemporaryDir m_dir;
    // Held by pointer, so a store keeps its address when the vector grows; centers were given a
    // reference to it.
    std::vector<std::unique_ptr<SettingsStore>> m_stores;
    // In microseconds. The last three digits are not zero, so a test can see where a value is cut
    // down to milliseconds.
    qint64 m_now = 1'700'000'000'123'456;
};

QStringList namesOf(const QList<VelkTransfer>& records) {
    QStringList names;
    for (const auto& record : records)
        names << record.name;
    return names;
}

QStringList idsOf(const QList<VelkTransferJob>& jobs) {
    QStringList ids;
    for (const auto& job : jobs)
        ids << job.id;
    return ids;
}

// Writes the keys in the same order as VelkTransfer::toJson(), since one test compares the two as
// text. Nothing is escaped, so names must not hold quotes or backslashes. The start time is in
// milliseconds, unlike the test clock.
QString savedRecord(const QString& id, const QString& name, const QString& state = QStringLiteral("done")) {
    return QStringLiteral(R"({"id":"%1","name":"%2","device":"Phone","direction":"received",)"
                          R"("started":1600000000000,"bytes":10,"total":10,"state":"%3"})")
        .arg(id, name, state);
}

} // namespace

TEST_F(TransferCenterTest, IdsCarryTheStartTimeAndOneCounterSharedWithJobs) {
    auto center = makeCenter();
    const QString first = center->begin("a", "Phone", kReceived);
    // The job takes number 1 from the same counter as the records, so the record begun after it
    // gets 2. The clock stands still here, which leaves the counter alone to keep the ids apart.
    const QString job = center->startJob(kSent, "Sending to Phone", "2 items", {});
    const QString second = center->begin("b", "Phone", kReceived, -5);
    EXPECT_EQ(first, "1700000000123456-0");
    EXPECT_EQ(job, "job-1700000000123456-1");
    EXPECT_EQ(second, "1700000000123456-2");
    const auto items = center->items();
    EXPECT_EQ(items[0].id, second); // newest first
    EXPECT_EQ(items[0].total, 0);   // a negative total is taken as 0
    // The clock's 1'700'000'000'123'456 microseconds lose their last three digits when kept as a
    // date.
    EXPECT_EQ(items[0].started.toMSecsSinceEpoch(), 1'700'000'000'123);
}

// Records and jobs measure speed the same way: over a window of about 3 s, never over less
// than 0.4 s, and starting again when the count goes back.
TEST_F(TransferCenterTest, SpeedFollowsTheWindowAndRestartsWhenBytesGoBack) {
    struct Step {
        qint64 atMicros;
        qint64 bytes;
        double speed;
    };
    // At 3.5 s the window reaches back to the sample at 0.5 s: 20,000 less 5,000 bytes over 3 s
    // gives 5,000 per second. At 3.7 s the count drops to 1,000 and that sample starts a new
    // window, so 4.1 s measures 9,000 less 1,000 bytes over 0.4 s, which is 20,000.
    const std::vector<Step> steps = {
        {0, 0, 0},
        {300'000, 3'000, 0},           // under 0.4 s: no estimate yet
        {500'000, 5'000, 10'000},      // 5,000 bytes over 0.5 s
        {2'000'000, 20'000, 10'000},
        {3'500'000, 20'000, 5'000},    // the two oldest fell out: 15,000 bytes since 0.5 s
        {3'700'000, 1'000, 5'000},     // went back: window emptied, last speed stands
        {4'000'000, 4'000, 5'000},     // only 0.3 s of new samples
        {4'100'000, 9'000, 20'000},    // 8,000 bytes over 0.4 s
    };
    auto center = makeCenter();
    const qint64 start = m_now;
    const QString record = center->begin("movie.mkv", "Laptop", kReceived, 100'000);
    const QString job = center->startJob(kReceived, "Receiving from Laptop", "movie.mkv", {}, 100'000);
    for (const Step& step : steps) {
        m_now = start + step.atMicros;
        // Record and job get the same counts at the same instant, so one column of expected speeds
        // serves both.
        center->update(record, step.bytes, 100'000);
        center->moveJob(job, step.bytes, 100'000);
        EXPECT_DOUBLE_EQ(center->items()[0].speed, step.speed) << "record at " << step.atMicros;
        EXPECT_DOUBLE_EQ(center->jobs()[0].speed, step.speed) << "job at " << step.atMicros;
    }
    const VelkTransferJob moving = center->jobs()[0];
    // 9,000 of 100,000 bytes are through. The 91,000 left at 20,000 per second take 4.55 s, which
    // left() gives in milliseconds.
    EXPECT_DOUBLE_EQ(*moving.progress(), 0.09);
    EXPECT_EQ(moving.left(), 4'550); // 91,000 bytes at 20,000 per second

    // Ending clears the speed even though the byte count has not changed and is far below the
    // total.
    center->update(record, 9'000, 100'000, kDone);
    EXPECT_EQ(center->items()[0].speed, 0);
    center->endJob(job, kDone, "Received");
    EXPECT_EQ(center->jobs()[0].speed, 0);
    EXPECT_EQ(center->jobs()[0].left(), std::nullopt);
}

TEST_F(TransferCenterTest, ProgressIsToldOncePerPeriodAndOtherChangesAtOnce) {
    auto center = makeCenter();
    int changes = 0;
    int activeChanges = 0;
    QObject::connect(center.get(), &TransferCenter::changed, [&] { ++changes; });
    QObject::connect(center.get(), &TransferCenter::activeCountChanged, [&] { ++activeChanges; });
    // The center's timer is found as its child object; while it is active, a progress change is
    // still waiting to be told.
    auto* pending = center->findChild<QTimer*>();
    ASSERT_NE(pending, nullptr);

    const QString first = center->begin("a.bin", "Phone", kReceived, 1'000);
    EXPECT_EQ(changes, 1);
    // The loop never turns the event loop, so the timer cannot fire during it, however many
    // updates arrive. The clock moves by 50 ms in all.
    for (int i = 1; i <= 50; ++i) {
        m_now += 1'000;
        center->update(first, i * 10, 1'000);
    }
    EXPECT_EQ(changes, 1);
    // Now the event loop runs, and the 50 updates come out as a single signal.
    ASSERT_TRUE(parvolan::test::runUntil([&] { return changes == 2; }));
    EXPECT_FALSE(pending->isActive());

    // A change other than progress is told at once and carries the pending progress with it.
    center->update(first, 600, 1'000);
    EXPECT_TRUE(pending->isActive());
    center->begin("b.bin", "Phone", kReceived);
    EXPECT_EQ(changes, 3);
    // The immediate signal also stops the timer, or the same progress would be told a second time.
    EXPECT_FALSE(pending->isActive());

    EXPECT_EQ(center->activeCount(), 2);
    center->update(first, 1'000, 1'000, kDone);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(center->activeCount(), 1);
    EXPECT_EQ(activeChanges, 3); // 1, 2, 1: progress never touches the count
}

TEST_F(TransferCenterTest, UnknownIdsAndCallsAfterTheEndAreIgnored) {
    auto center = makeCenter();
    const QString id = center->begin("notes.txt", "Phone", kSent);
    // The total of 0 stands for unknown; the checks at the end rely on it.
    center->update(id, 42, 0, kDone);
    const QString job = center->startJob(kSent, "Sending to Phone", "notes.txt", {}, 42);
    center->endJob(job, kStopped, "Stopped");
    // The first save also loads the stored history. Waiting for it here keeps a late signal from
    // being counted below.
    await(center->flush());
    int changes = 0;
    QObject::connect(center.get(), &TransferCenter::changed, [&] { ++changes; });

    // The calls up to the drain cover ids that were never handed out, and a second end, a move, a
    // stop and a dismissal that come too late.
    center->update("1-99", 5, 5, kDone);
    center->update(id, 1, 1, kDone);
    center->update(id, 2, 2);
    center->moveJob("job-1-99", 1, 1);
    center->moveJob(job, 7, 7);
    center->endJob(job, kDone, "Sent to Phone");
    center->stopJob(job);
    center->dismissJob("job-1-99");
    // A change told late through the timer or the event loop would surface here, before the count
    // is checked.
    parvolan::test::drainEvents();

    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(center->findChild<QTimer*>()->isActive());
    const VelkTransfer record = center->items()[0];
    EXPECT_EQ(record.state, kDone);
    EXPECT_EQ(record.bytes, 42); // ended with an unknown total: keeps its bytes
    EXPECT_EQ(record.progress(), std::nullopt);
    const VelkTransferJob ended = center->jobs()[0];
    EXPECT_EQ(ended.state, kStopped);
    // The job was stopped before it moved, so its bytes stay 0 although its total is 42.
    EXPECT_EQ(ended.bytes, 0);
    EXPECT_EQ(ended.note, "Stopped");
}

TEST_F(TransferCenterTest, HistoryKeepsTheNewest80FinishedAndSurvivesARestart) {
    QList<VelkTransfer> before;
    {
        auto center = makeCenter();
        await(center->load());
        // Oldest of all and still moving: trimming walks past it and it is never saved.
        const QString running = center->begin("running.iso", "Laptop", kReceived, 1'000);
        // Files 0 to 4 are trimmed, leaving 80 finished records plus the moving one. The clock
        // advances with each file, so no two share a start time.
        for (int i = 0; i < 85; ++i) {
            m_now += 1'000;
            const QString id = center->begin(QStringLiteral("file-%1").arg(i), "Laptop", i % 2 ? kSent : kReceived, 1'000);
            // A record marked done keeps the count it is given: file-5 ends with 505 of 1,000
            // bytes. Jobs differ, since ending one as done raises its bytes to a known total.
            center->update(id, 500 + i, 1'000, i % 3 ? kDone : kStopped);
        }
        before = center->items();
        ASSERT_EQ(before.size(), 81);
        EXPECT_EQ(before.last().id, running);
        EXPECT_EQ(before.first().name, "file-84");
        EXPECT_EQ(before[79].name, "file-5");
        await(center->flush());
        // The moving record sits last because it is the oldest. It is not saved, so it is dropped
        // from what the restart should show.
        before.removeLast();
    }
    // Keys in a fixed order, oldest first.
    const qint64 fifth = 1'700'000'000'123'456 + 6'000;
    // file-5 is begun on the sixth turn, 6,000 microseconds after the start. The running record
    // took number 0, which makes its id end in 6, and its odd index makes it a sent one. The start
    // is written in milliseconds, hence the division by 1,000.
    const QString oldest = QStringLiteral(R"([{"id":"%1-6","name":"file-5","device":"Laptop","direction":"sent",)"
                                          R"("started":%2,"bytes":505,"total":1000,"state":"done"},)")
                               .arg(fifth)
                               .arg(fifth / 1000);
    EXPECT_TRUE(storedHistory().startsWith(oldest)) << storedHistory().left(200).toStdString();

    openStore();
    auto restarted = makeCenter();
    await(restarted->load());
    const QList<VelkTransfer> after = restarted->items();
    ASSERT_EQ(after.size(), 80);
    for (int i = 0; i < 80; ++i) {
        SCOPED_TRACE(i);
        // Compared as JSON, since the saved form holds the start time in whole milliseconds and no
        // speed.
        EXPECT_EQ(after[i].toJson(), before[i].toJson());
        EXPECT_EQ(after[i].speed, 0);
    }
    // Only finished records come back, so nothing counts as active after a restart.
    EXPECT_EQ(restarted->activeCount(), 0);
}

TEST_F(TransferCenterTest, ASaveBeforeTheLoadMergesTheStoredHistoryFirst) {
    storeHistory("[" + savedRecord("1-0", "old.pdf") + "]");
    auto center = makeCenter();
    const QString id = center->begin("new.pdf", "Phone", kReceived, 10);
    center->update(id, 10, 10, kDone); // saves, without anyone having called load()
    await(center->flush());

    EXPECT_EQ(namesOf(center->items()), QStringList({"new.pdf", "old.pdf"}));
    // The stored array runs oldest first, the reverse of items().
    const QJsonArray stored = QJsonDocument::fromJson(storedHistory().toUtf8()).array();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toObject().value("name").toString(), "old.pdf");
    EXPECT_EQ(stored[1].toObject().value("name").toString(), "new.pdf");
}

TEST_F(TransferCenterTest, DroppingTheCenterWhileItSavesStillWritesTheMergedHistory) {
    storeHistory("[" + savedRecord("1-0", "old.pdf") + "]");
    auto center = makeCenter();
    const QString id = center->begin("last.pdf", "Phone", kReceived, 10);
    center->update(id, 10, 10, kDone); // starts a save that first waits for the stored history
    // Taken before the center is dropped, so there is still something to wait on afterwards.
    auto saved = center->flush();
    // The event loop has not turned since the save began, so the save still has its read and merge
    // ahead of it and must finish them without the center.
    center.reset();
    await(std::move(saved));

    const QJsonArray stored = QJsonDocument::fromJson(storedHistory().toUtf8()).array();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toObject().value("name").toString(), "old.pdf");
    EXPECT_EQ(stored[1].toObject().value("name").toString(), "last.pdf");
}

TEST_F(TransferCenterTest, AHistoryTheStoreDoesNotTakeLeavesALogLine) {
    // A plain file where the store's folder should be: the store answers every write with false.
    QFile blocker(m_dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path needs a folder where a plain file already stands, so the settings file cannot be
    // created.
    SettingsStore unwritable(m_dir.filePath("blocked/settings.json"));
    QStringList lines;
    // The sink is shared by the whole process and refers to a local list, so it has to be taken
    // out again before this test returns.
    LoggingService::setSink([&lines](const LogRecord& record) { lines << record.line; });
    {
        // The inner scope ends the center while the sink is still in place, so lines logged up to
        // then are caught.
        TransferCenter center(unwritable, [this] { return m_now; });
        const QString id = center.begin("a.txt", "Phone", kSent, 1);
        center.update(id, 1, 1, kDone);
        await(center.flush());
    }
    LoggingService::setSink({});
    EXPECT_FALSE(lines.filter("[TransferCenter] The transfer history could not be saved").isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(TransferCenterTest, ClearingDuringTheFirstLoadKeepsNoStoredRecord) {
    storeHistory("[" + savedRecord("1-0", "old-a") + "," + savedRecord("1-1", "old-b") + "]");
    auto center = makeCenter();
    const QString running = center->begin("running", "Phone", kSent);
    // Started but not awaited: the clearing on the next line happens before the stored records
    // have been merged, and it has to cover them too.
    auto loading = center->load();
    center->clearHistory();
    const QString id = center->begin("after-clear", "Phone", kSent, 10);
    center->update(id, 10, 10, kDone);
    await(std::move(loading));
    await(center->flush());
    await(center->load()); // already loaded: reads nothing again

    // The record that was still moving survives the clearing. It is missing from the stored array
    // checked next because moving records are not saved.
    EXPECT_EQ(namesOf(center->items()), QStringList({"after-clear", "running"}));
    const QJsonArray stored = QJsonDocument::fromJson(storedHistory().toUtf8()).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject().value("name").toString(), "after-clear");
    Q_UNUSED(running);
}

TEST_F(TransferCenterTest, ParseSkipsEntriesOfTheWrongShape) {
    // A record valid in every field, so each case below differs from it in one point and a refusal
    // can be traced to that point.
    const QJsonObject good = QJsonDocument::fromJson(savedRecord("1-0", "a.txt").toUtf8()).object();
    const auto parsed = VelkTransfer::parse(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->direction, kReceived);
    EXPECT_EQ(parsed->state, kDone);
    EXPECT_EQ(parsed->started, QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::LocalTime));
    // The round trip is compared as text, which fixes the order of the keys as well as their
    // values.
    EXPECT_EQ(parsed->toJson(), savedRecord("1-0", "a.txt"));

    // Numbers in JSON are read as doubles. 1.6e12 + 0.5 is held exactly, so the fraction is really
    // there to be refused, and 9e15 is an exact whole number, so it is refused for its range and
    // not for lost digits.
    const std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>> bad = {
        {"moving", [](QJsonObject& o) { o["state"] = "moving"; }},
        {"unknown state", [](QJsonObject& o) { o["state"] = "paused"; }},
        {"negative bytes", [](QJsonObject& o) { o["bytes"] = -1; }},
        {"negative total", [](QJsonObject& o) { o["total"] = -10; }},
        {"fractional bytes", [](QJsonObject& o) { o["bytes"] = 1.5; }},
        {"total as text", [](QJsonObject& o) { o["total"] = "10"; }},
        {"unknown direction", [](QJsonObject& o) { o["direction"] = "sideways"; }},
        {"started as text", [](QJsonObject& o) { o["started"] = "1600000000000"; }},
        {"fractional started", [](QJsonObject& o) { o["started"] = 1.6e12 + 0.5; }},
        {"started beyond any date", [](QJsonObject& o) { o["started"] = 9e15; }},
        {"id as number", [](QJsonObject& o) { o["id"] = 7; }},
        {"no name", [](QJsonObject& o) { o.remove("name"); }},
        {"device null", [](QJsonObject& o) { o["device"] = QJsonValue::Null; }},
    };
    for (const auto& [label, spoil] : bad) {
        QJsonObject entry = good;
        spoil(entry);
        EXPECT_FALSE(VelkTransfer::parse(entry)) << label;
    }
    // A valid record wrapped in an array is still refused: the value itself has to be an object.
    EXPECT_FALSE(VelkTransfer::parse(QJsonValue(QJsonArray{good})));
    EXPECT_FALSE(VelkTransfer::parse(QJsonValue("text")));
}

TEST_F(TransferCenterTest, LoadKeepsWhatParsesAndIgnoresAnUnreadableHistory) {
    // One bad entry costs only itself: the moving record, the 5 and the null are skipped and their
    // neighbours kept. When the whole text is not a JSON array, the center starts with no history
    // and does not fail.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"[" + savedRecord("1-0", "kept-a") + "," + savedRecord("1-1", "skipped", "moving") + ",5,null," +
             savedRecord("1-2", "kept-b", "stopped") + "]",
         {"kept-b", "kept-a"}},
        {R"({"id":"1-0"})", {}},
        {"[not json", {}},
        {"", {}},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        storeHistory(stored);
        // Each case needs a new center, because one that has loaded does not read the store again.
        auto center = makeCenter();
        await(center->load());
        EXPECT_EQ(namesOf(center->items()), expected);
    }
}

TEST_F(TransferCenterTest, LoadSkipsIdsAlreadyHeldAndPutsTheHistoryFirst) {
    // The first id is the very one begin() produces from the unmoved clock and counter 0, which
    // sets up the clash.
    storeHistory("[" + savedRecord("1700000000123456-0", "same-id") + "," + savedRecord("1-1", "older") + "]");
    auto center = makeCenter();
    const QString id = center->begin("current", "Phone", kReceived);
    ASSERT_EQ(id, "1700000000123456-0");
    int changes = 0;
    QObject::connect(center.get(), &TransferCenter::changed, [&] { ++changes; });
    await(center->load());
    // The record already held wins over the stored one with the same id, and the stored remainder
    // goes behind it as older.
    EXPECT_EQ(namesOf(center->items()), QStringList({"current", "older"}));
    // The load is told as one change, not one per record.
    EXPECT_EQ(changes, 1);
}

TEST_F(TransferCenterTest, StartingAJobPrunesOldAndSurplusFinishedJobs) {
    auto center = makeCenter();
    // Started first and never ended: it is the oldest job, yet both prunings have to pass over it.
    const QString running = center->startJob(kSent, "Sending to Phone", "many", {});
    QStringList finished;
    for (int i = 0; i < 9; ++i) {
        // One second between the jobs gives each a different end time, which the age check further
        // down relies on.
        m_now += 1'000'000;
        finished << center->startJob(kSent, "Sending to Phone", QString::number(i), {});
        center->endJob(finished.last(), kDone, "Sent to Phone");
    }
    // jobs() runs oldest first, unlike items(). Index 0 is the running job, so index 3 is the
    // third finished one, finished[2].
    const qint64 thirdEnded = *center->jobs()[3].ended;

    // Nine finished: the oldest goes so that eight remain; the moving one stays.
    const QString ninth = center->startJob(kSent, "Sending to Phone", "next", {});
    EXPECT_EQ(idsOf(center->jobs()), QStringList({running}) + finished.mid(1) + QStringList({ninth}));

    // Ended more than 30 s ago goes; ended exactly 30 s ago stays.
    m_now = thirdEnded + 30'000'000;
    const QString tenth = center->startJob(kSent, "Sending to Phone", "last", {});
    // finished[1] ended 31 s ago and goes, finished[2] is at exactly 30 s and stays. Seven
    // finished jobs remain, so the limit of eight plays no part this time.
    EXPECT_EQ(idsOf(center->jobs()), QStringList({running}) + finished.mid(2) + QStringList({ninth, tenth}));
}

TEST_F(TransferCenterTest, EndingAJobSetsItsOutcome) {
    struct Case {
        VelkTransferState state;
        bool failed;
        qint64 total;
        bool expectFailed;
        qint64 expectBytes;
    };
    const std::vector<Case> cases = {
        {kDone, true, 100, false, 100}, // a job that completed did not fail
        {kStopped, true, 100, true, 40},
        {kStopped, false, 100, false, 40},
        {kDone, false, 0, false, 40}, // unknown total: bytes stay as they were
    };
    for (const Case& c : cases) {
        auto center = makeCenter();
        const QString id = center->startJob(kSent, "Sending to Phone", "x", {}, c.total);
        // Every case stands at 40 bytes before the end, so a result of 100 shows that ending
        // filled up the total.
        center->moveJob(id, 40, c.total);
        // Moves the clock on so that the end time cannot be mistaken for the start time.
        m_now += 2'000'000;
        center->endJob(id, c.state, "Sent to Phone", c.failed);
        const VelkTransferJob job = center->jobs()[0];
        EXPECT_EQ(job.state, c.state);
        EXPECT_EQ(job.failed, c.expectFailed);
        EXPECT_EQ(job.bytes, c.expectBytes);
        EXPECT_EQ(job.note, "Sent to Phone");
        EXPECT_EQ(job.ended, m_now);
    }
}

TEST_F(TransferCenterTest, StopAsksOnceAndDismissRemovesOnlyEndedJobs) {
    auto center = makeCenter();
    int stops = 0;
    bool stoppingWhenAsked = false;
    const QString stoppable = center->startJob(kSent, "Sending to Phone", "x", [&] {
        ++stops;
        // Read from inside the callback: the job has to be marked as stopping before its owner is
        // asked, so that the owner already sees the mark.
        stoppingWhenAsked = center->jobs()[0].stopping;
    });
    // A job started with an empty callback cannot be stopped; canStop is false and stopJob()
    // leaves it unmarked.
    const QString plain = center->startJob(kSent, "Sending to Laptop", "y", {});
    EXPECT_TRUE(center->jobs()[0].canStop);
    EXPECT_FALSE(center->jobs()[1].canStop);

    center->stopJob(stoppable);
    // The second request finds the job already stopping and does not call the owner again.
    center->stopJob(stoppable);
    center->stopJob(plain);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stoppingWhenAsked);
    EXPECT_EQ(center->jobs()[0].state, kMoving); // its owner ends it
    EXPECT_FALSE(center->jobs()[1].stopping);

    // The job is stopping but not yet ended, so dismissing it does nothing. Once endJob() has run,
    // the same call removes it.
    center->dismissJob(stoppable);
    EXPECT_EQ(center->jobs().size(), 2);
    center->endJob(stoppable, kStopped, "Stopped");
    center->dismissJob(stoppable);
    EXPECT_EQ(idsOf(center->jobs()), QStringList({plain}));
}
