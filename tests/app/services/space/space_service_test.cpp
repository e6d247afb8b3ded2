/*
 * Drives SpaceService through scans, cleaning and storage figures with fakes in place of the disk,
 * the host and the clock. The fixture's fields are the shared state: a test sets what is found,
 * answered or reported, builds a service over them, and the service's callbacks read those fields
 * when they run, so a change between two calls reaches the same service. A scan waits at a gate,
 * which a test must finish before it awaits that scan. The last test stands apart and checks the
 * plan made for the real machine.
 */
#include "app/services/space/space_service.h"

#include "app/core/fs/paths.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_platform.h"
#include "app/services/transfers/private_temp.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvolan {
namespace space_service_test {

using test::await;

constexpr qint64 kGB = 1'000'000'000;

// Whether an item is picked follows from its note: an item with a note, such as a kept copy,
// starts unpicked.
SpaceItem item(const QString& path, qint64 size, std::optional<int> group = std::nullopt,
               std::optional<QString> note = std::nullopt) {
    SpaceItem made;
    made.path = path;
    made.size = size;
    made.group = group;
    made.note = std::move(note);
    made.picked = !made.note;
    return made;
}

// A service over fakes: the host's space channel answers from `host`, the scanner hands out
// `found` once `gate` opens, the cleaner reports `cleaned`, and the clock is `now`.
class SpaceServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The answers are looked up at call time, so a test can change one after the service is
        // built. A method without an entry is answered as not implemented.
        channel.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            // Recorded before the lookup, so calls that get no answer count too.
            hostCalls.append(call.method);
            if (host.contains(call.method))
                result.success(host.value(call.method));
            else
                result.notImplemented();
        });
        PlatformChannels::install(&messenger.libraryEnd());
        gate->start();
    }
    // Runs before the fixture's members are destroyed, so the installed pointer does not outlast
    // the messenger it points into.
    void TearDown() override { PlatformChannels::install(nullptr); }

    // The callbacks capture the fixture itself, so a service made here must not call them once the
    // test is over. Passing a name makes it a service for another device, which leaves the host
    // alone.
    std::unique_ptr<SpaceService> make(std::optional<QString> remoteName = std::nullopt) {
        SpaceServiceOptions options;
        options.remoteName = std::move(remoteName);
        options.clock = [this] { return now; };
        options.plan = [this]() -> Task<SpacePlan> {
            co_return SpacePlan{false, QStringLiteral("/home/ada"), QStringLiteral("/home/ada/Downloads"), now, {}};
        };
        options.storage = [this]() -> Task<std::optional<SpaceStorage>> { co_return figures; };
        options.scanner = [this](SpacePlan, SpaceServiceOptions::ProgressSink progress) -> Task<QList<SpaceFinding>> {
            // Counted before the wait, so a scan held at the gate is already included.
            ++scans;
            // Sent before the gate, so a test that keeps the gate shut can look at the progress of
            // a running scan.
            progress(SpaceProgress{7, 70, QStringLiteral("Looking")});
            // Held in a local, so the future lives in the coroutine's frame for as long as the
            // scan is suspended on it.
            const QFuture<void> opened = gate->future();
            co_await opened;
            if (scanFailure)
                throw std::runtime_error("Space scan failed: disk went away");
            // A copy: the task's promise moves from what it is handed.
            const QList<SpaceFinding> given = found;
            co_return given;
        };
        // Touches no files: it notes what it was asked to clean and returns the scripted report,
        // whatever the items were.
        options.cleaner = [this](SpacePlan, QList<SpaceItem> items) -> Task<SpaceCleaned> {
            cleanedItems = items;
            const SpaceCleaned given = cleaned;
            co_return given;
        };
        return std::make_unique<SpaceService>(std::move(options));
    }

    toolkit::Messenger messenger;
    // Declared after the messenger because it uses the host end: it is built later and destroyed
    // earlier.
    toolkit::MethodChannel channel{messenger.hostEnd(), SpaceToolsChannel::kLocal};
    // By default no app is running and there is no trash answer; tests that need a trash add one.
    QVariantMap host{{"runningApps", QVariantList{}}};
    QStringList hostCalls;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // Total bytes first, then free bytes.
    std::optional<SpaceStorage> figures = SpaceStorage{500 * kGB, 100 * kGB};
    // One gate serves every scan of a test. Once finished it stays finished, so later scans pass
    // it without waiting.
    std::shared_ptr<QPromise<void>> gate = std::make_shared<QPromise<void>>();
    bool scanFailure = false;
    int scans = 0;
    QList<SpaceFinding> found;
    SpaceCleaned cleaned;
    QList<SpaceItem> cleanedItems;
};

TEST_F(SpaceServiceTest, AScanShowsItsProgressJoinsLaterCallersAndRanksWhatItFound) {
    // Handed over in an order that differs from the expected one, so the ranking has to come from
    // the service.
    found = {SpaceFinding{SpaceKind::developer, {item("/home/ada/p/node_modules", 2 * kGB)}, std::nullopt, {}},
             SpaceFinding{SpaceKind::bigFiles, {item("/home/ada/movie.mkv", 5 * kGB)}, std::nullopt, {}},
             SpaceFinding{SpaceKind::libraryCaches,
                          {SpaceItem{"/home/ada/.cache/org.editor", 30, now, true, true, std::nullopt,
                                     QString("org.editor"), std::nullopt}},
                          std::nullopt, {}},
             SpaceFinding{SpaceKind::velkCache, {item("/home/ada/.cache/parvolan", 10)}, std::nullopt, {}}};
    // The same string stands in the cache item above. That match is what leaves the item unpicked
    // with the note "Open now".
    host["runningApps"] = QVariantList{"org.editor"};
    host["trash"] = QVariantMap{{"count", 3}, {"bytes", 1'200'000'000}};
    const auto service = make();
    QSignalSpy changes(service.get(), &SpaceService::changed);

    // The scan runs as far as the gate within this call, before anything awaits it, so the checks
    // below see it under way.
    Task<void> first = service->scan();
    // Even a forced call starts no second run while one is under way. It joins the first, so the
    // scan count stays at 1 and both tasks end together.
    Task<void> second = service->scan(true);
    EXPECT_TRUE(service->scanning());
    EXPECT_EQ(service->progress(), (SpaceProgress{7, 70, QStringLiteral("Looking")}));
    // A lower bound only, so the service is free to signal more often.
    EXPECT_GE(changes.count(), 2);
    // Must come before the awaits, since neither task can end while the gate is shut.
    gate->finish();
    await(std::move(first));
    await(std::move(second));

    EXPECT_EQ(scans, 1);
    EXPECT_FALSE(service->scanning());
    EXPECT_FALSE(service->progress());
    EXPECT_EQ(service->lastScan(), now);
    EXPECT_EQ(service->storage(), figures);
    QList<SpaceKind> kinds;
    for (const SpaceFinding& finding : service->findings())
        kinds.append(finding.kind);
    // The order is not size alone: the velkCache finding with 10 bytes leads the trash with 1.2
    // GB, and both stand before bigFiles with 5 GB. The last three run 5 GB, 2 GB and 30 bytes.
    EXPECT_EQ(kinds, (QList<SpaceKind>{SpaceKind::velkCache, SpaceKind::trash, SpaceKind::bigFiles,
                                       SpaceKind::developer, SpaceKind::libraryCaches}));
    // The scanner found no trash; the service adds this finding from the host's answer. The count
    // of 3 becomes the note and the bytes become the size, and here a note does not unpick the
    // item.
    const SpaceItem trash = service->finding(SpaceKind::trash)->items.value(0);
    EXPECT_EQ(trash.path, SpaceService::trashPath());
    EXPECT_EQ(trash.size, 1'200'000'000);
    EXPECT_EQ(trash.note, QStringLiteral("3 items"));
    EXPECT_TRUE(trash.picked);
    const SpaceItem running = service->finding(SpaceKind::libraryCaches)->items.value(0);
    EXPECT_FALSE(running.picked);
    EXPECT_EQ(running.note, QStringLiteral("Open now"));
}

TEST_F(SpaceServiceTest, TheTrashAsTheHostReportsIt) {
    // A count of -1 still gives a finding, with size 0 and a note saying so. A count of 0 and no
    // answer at all both give no finding.
    const struct {
        QVariant answer;
        std::optional<QString> note;
        qint64 size;
    } cases[] = {
        {QVariantMap{{"count", 1}, {"bytes", 5}}, QString("1 item"), 5},
        {QVariantMap{{"count", -1}}, QString("Size unknown"), 0},
        {QVariantMap{{"count", 0}, {"bytes", 0}}, std::nullopt, 0},
        {QVariant(), std::nullopt, 0},
    };
    gate->finish();
    for (const auto& c : cases) {
        // An invalid answer stands for a host that does not know the method: with the entry gone,
        // the handler answers not implemented.
        if (c.answer.isValid())
            host["trash"] = c.answer;
        else
            host.remove("trash");
        // A new service for each case: the clock stands still here, so a second scan on the same
        // service would count as recent and be skipped.
        const auto service = make();
        await(service->scan());
        const std::optional<SpaceFinding> trash = service->finding(SpaceKind::trash);
        // Stops the test on a mismatch and prints the count to tell the cases apart; a missing
        // answer prints 0.
        ASSERT_EQ(trash.has_value(), c.note.has_value()) << c.answer.toMap().value("count").toInt();
        if (trash) {
            EXPECT_EQ(trash->items.value(0).note, c.note);
            EXPECT_EQ(trash->bytes(), c.size);
        }
    }
}

TEST_F(SpaceServiceTest, ARecentScanStandsUnlessForcedAndAFailedOneKeepsTheOldFindings) {
    found = {SpaceFinding{SpaceKind::bigFiles, {item("/home/ada/a", 1)}, std::nullopt, {}}};
    gate->finish();
    const auto service = make();
    await(service->scan());
    // After 300 seconds the first scan still stands. The forced scan below runs regardless and
    // becomes the new last scan.
    now = now.addSecs(300);
    await(service->scan());
    EXPECT_EQ(scans, 1);
    await(service->scan(true));
    EXPECT_EQ(scans, 2);
    ASSERT_EQ(service->findings().size(), 1);

    scanFailure = true;
    // 601 seconds after the forced scan an unforced one runs again, so the age limit lies
    // somewhere from 300 to 601 seconds.
    now = now.addSecs(601);
    // With nothing left to find, the one finding seen after the failure can only be the old one.
    found = {};
    EXPECT_THROW(await(service->scan()), std::runtime_error);
    EXPECT_EQ(scans, 3);
    EXPECT_FALSE(service->scanning());
    EXPECT_FALSE(service->progress());
    EXPECT_EQ(service->findings().size(), 1);
    // Still the time of the forced scan: a failed run does not count as the last one.
    EXPECT_EQ(service->lastScan(), now.addSecs(-601));
}

TEST_F(SpaceServiceTest, CleaningDropsWhatWentAndCopiesLeftAlone) {
    // The path b1 stands in both findings but counts once towards what can be freed: 5 for
    // Downloads/a, 7 for b1, 7 for b2 and 100 for big make 119. The two kept copies add nothing.
    found = {SpaceFinding{SpaceKind::duplicates,
                          {item("/home/ada/Pictures/a", 5, 0, QString("Kept")), item("/home/ada/Downloads/a", 5, 0),
                           item("/home/ada/Pictures/b", 7, 1, QString("Kept")), item("/home/ada/b1", 7, 1),
                           item("/home/ada/b2", 7, 1)},
                          std::nullopt, {}},
             SpaceFinding{SpaceKind::bigFiles, {item("/home/ada/b1", 7), item("/home/ada/big", 100)}, std::nullopt, {}}};
    gate->finish();
    const auto service = make();
    await(service->scan());
    // Each path once, kept copies not at all.
    EXPECT_EQ(service->canFree(), 5 + 7 + 7 + 100);

    // The report decides what goes, not the request. Only Downloads/a is asked for below, yet b1
    // is dropped as well because it is reported gone, and b2 stays because it failed.
    cleaned = SpaceCleaned{12, {QStringLiteral("/home/ada/Downloads/a"), QStringLiteral("/home/ada/b1")},
                           {{QStringLiteral("/home/ada/b2"), QStringLiteral("Permission denied")}}};
    QSignalSpy changes(service.get(), &SpaceService::changed);
    const SpaceCleaned result = await(service->clean(SpaceKind::duplicates, {item("/home/ada/Downloads/a", 5)}));
    EXPECT_EQ(result, cleaned);
    EXPECT_GE(changes.count(), 1);
    QStringList left;
    const std::optional<SpaceFinding> duplicates = service->finding(SpaceKind::duplicates);
    ASSERT_TRUE(duplicates);
    for (const SpaceItem& kept : duplicates->items)
        left.append(kept.path);
    // Group 0 lost its only other copy; group 1 still has two.
    EXPECT_EQ(left, (QStringList{"/home/ada/Pictures/b", "/home/ada/b2"}));
    // The b1 cleaned as a duplicate has left this finding too, and only big remains.
    EXPECT_EQ(service->finding(SpaceKind::bigFiles)->items.size(), 1);

    cleaned = SpaceCleaned{100, {"/home/ada/big"}, {}};
    await(service->clean(SpaceKind::bigFiles, {item("/home/ada/big", 100)}));
    // When its last item goes, the whole finding goes, rather than staying behind empty.
    EXPECT_FALSE(service->finding(SpaceKind::bigFiles));
}

TEST_F(SpaceServiceTest, TheTrashIsEmptiedByTheHost) {
    host["trash"] = QVariantMap{{"count", 2}, {"bytes", 900}};
    gate->finish();
    const auto service = make();
    await(service->scan());
    const QList<SpaceItem> items = service->finding(SpaceKind::trash)->items;

    // A refusal is not thrown: it comes back as a failure under the trash path, and the finding
    // stays so the user can try again.
    host["emptyTrash"] = false;
    SpaceCleaned result = await(service->clean(SpaceKind::trash, items));
    EXPECT_EQ(result.failed.value(SpaceService::trashPath()), QStringLiteral("Files could not empty it"));
    EXPECT_TRUE(service->finding(SpaceKind::trash));

    host["emptyTrash"] = true;
    result = await(service->clean(SpaceKind::trash, items));
    // The host answers only true or false, so the 900 bytes come from the size already known for
    // the trash.
    EXPECT_EQ(result.freed, 900);
    EXPECT_FALSE(service->finding(SpaceKind::trash));
    EXPECT_EQ(service->canFree(), 0);
    // The cleaner was given nothing: the trash goes through the host alone.
    EXPECT_TRUE(cleanedItems.isEmpty());
}

TEST_F(SpaceServiceTest, StorageFiguresAndPlaces) {
    const auto service = make(QStringLiteral("Pixel"));
    EXPECT_EQ(await(service->refreshStorage()), figures);
    // Without new figures the service returns the last ones it had, instead of nothing.
    figures.reset();
    EXPECT_EQ(await(service->refreshStorage()), (SpaceStorage{500 * kGB, 100 * kGB}));
    // The device name takes the place of the root, and each path part follows after a separator.
    // The root by itself is the bare name, with no separator behind it.
    EXPECT_EQ(service->placeOf(QStringLiteral("/DCIM/Camera/a.jpg")),
              QStringLiteral("Pixel  \u203A  DCIM  \u203A  Camera  \u203A  a.jpg"));
    EXPECT_EQ(service->placeOf(QStringLiteral("/")), QStringLiteral("Pixel"));
}

TEST_F(SpaceServiceTest, ARemoteServiceAsksTheHostNothing) {
    // The host has a trash to offer, so its absence from the findings shows that it was not asked.
    host["trash"] = QVariantMap{{"count", 2}, {"bytes", 900}};
    gate->finish();
    const auto service = make(QStringLiteral("Pixel"));
    await(service->scan());
    EXPECT_FALSE(service->finding(SpaceKind::trash));
    EXPECT_TRUE(hostCalls.isEmpty());
}

TEST_F(SpaceServiceTest, TheServiceMayGoWhileItsScanRuns) {
    auto service = make();
    Task<void> scanning = service->scan();
    // The scan is suspended at the gate when its service is destroyed. The task must still end
    // without an error, so whatever the scan does after its wait cannot count on the service being
    // there.
    service.reset();
    gate->finish();
    await(std::move(scanning));
}

TEST(SpaceServicePlan, ThisComputersOwnCachesHoldNoWorkInProgress) {
    const SpacePlan plan = SpaceService::localPlan(QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(plan.phone);
    EXPECT_EQ(plan.root, VelkPlatform::host().home());
    EXPECT_EQ(plan.downloads, VelkPlatform::host().downloads());
    // Must hold before the rest: an empty list would let the loop pass without checking anything,
    // and it has no last entry to read.
    ASSERT_FALSE(plan.ownCaches.isEmpty());
    const QString drafts = PrivateTemp::cacheFolder() + QStringLiteral("/code_drafts");
    const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Neither the drafts nor the cache folder that all programs share may lie inside one of these
    // caches, so no entry may be a parent folder of either.
    for (const QString& cache : plan.ownCaches) {
        EXPECT_FALSE(paths::isWithin(drafts, cache)) << cache.toStdString();
        EXPECT_FALSE(paths::isWithin(shared, cache)) << cache.toStdString();
    }
    EXPECT_TRUE(plan.ownCaches.last().endsWith(QLatin1String("/peer-thumbs")));
}

} // namespace space_service_test
} // namespace parvolan
