/*
 * Runs the review and page models over a real SpaceService whose scanner and cleaner are a fake
 * device held in memory. A test fills the device, and serviceOver() builds the service and
 * finishes one scan, so the models start with findings in place. Deleting or cleaning then travels
 * from model to service to cleanOn(), and the result comes back as fewer lines, changed ticks or a
 * signal. The device is shared by pointer, so a test can still close or open its gate after the
 * service is built. Waiting goes through test::runUntil, as cleaning is asynchronous.
 */
#include "app/presentation/space/space_page_model.h"
#include "app/presentation/space/space_review_model.h"

#include "tests/app/presentation/space/space_items.h"
#include "tests/support/test_env.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// A device whose scan finds `findings` and whose cleaning takes every item but those in
// `refused`, once `open` lets it finish.
struct FakeDevice {
    QList<SpaceFinding> findings;
    QSet<QString> refused;
    // False holds a started cleaning in its loop, which gives a test time to act while the model
    // is busy.
    bool open = true;
    int cleanings = 0;
};

// The fake device's work as coroutines of their own: a capturing lambda that is a coroutine
// keeps only a reference to its captures, which may be gone when it resumes.
Task<QList<SpaceFinding>> scanOf(std::shared_ptr<FakeDevice> device) {
    co_return device->findings;
}

// Both parameters are taken by value, so the coroutine owns them across its waits. The count rises
// before the gate, so a cleaning that is still held back is already counted.
Task<SpaceCleaned> cleanOn(std::shared_ptr<FakeDevice> device, QList<SpaceItem> items) {
    ++device->cleanings;
    // The gate is polled every 5 ms through a timer, so it opens only while the test keeps the
    // event loop running.
    while (!device->open)
        co_await QCoro::sleepFor(5ms);
    SpaceCleaned result;
    for (const SpaceItem& each : items) {
        // A refused item lands in `failed` with a reason and adds nothing to `freed`; an item is
        // never in both `gone` and `failed`.
        if (device->refused.contains(each.path)) {
            result.failed.insert(each.path, QStringLiteral("A main folder"));
            continue;
        }
        result.gone.insert(each.path);
        result.freed += each.size;
    }
    co_return result;
}

// The scanner and the cleaner below both ignore the plan they are handed, so these values never
// reach the fake device.
Task<SpacePlan> remotePlan() {
    co_return SpacePlan{true, QStringLiteral("/"), QStringLiteral("/"), {}, {}};
}

Task<std::optional<SpaceStorage>> noStorage() {
    co_return std::nullopt;
}

// Set the device's findings before calling this: the scan is awaited here and copies them.
// `refused` and `open` are read later, during a cleaning, so they may change afterwards.
std::unique_ptr<SpaceService> serviceOver(std::shared_ptr<FakeDevice> device) {
    SpaceServiceOptions options;
    // A remote device: nothing is asked of this computer's host.
    options.remoteName = QStringLiteral("Pixel");
    // A fixed time keeps anything that depends on age the same on every run.
    options.clock = [] { return QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate); };
    options.plan = &remotePlan;
    options.storage = &noStorage;
    options.scanner = [device](SpacePlan, SpaceServiceOptions::ProgressSink) { return scanOf(device); };
    options.cleaner = [device](SpacePlan, QList<SpaceItem> items) { return cleanOn(device, std::move(items)); };
    auto service = std::make_unique<SpaceService>(std::move(options));
    test::await(service->scan());
    return service;
}

// The small pair comes first on purpose, so that a test can see the review put the larger pair
// ahead of it.
SpaceFinding twoPairsOfCopies() {
    return {SpaceKind::duplicates,
            {test::spaceItem(QStringLiteral("/s/kept"), 3 * test::kMB, 1, QStringLiteral("Kept")),
             test::spaceItem(QStringLiteral("/s/copy"), 3 * test::kMB, 1),
             test::spaceItem(QStringLiteral("/b/kept"), 40 * test::kMB, 2, QStringLiteral("Kept")),
             test::spaceItem(QStringLiteral("/b/copy"), 40 * test::kMB, 2)},
            {},
            {}};
}

// Paths of the ticked lines in the order the review shows them. A line with no "picked" value, as
// a heading may be, reads as false and is skipped.
QStringList pickedPaths(const SpaceReviewModel& review) {
    QStringList paths;
    for (const QVariant& line : review.lines())
        if (line.toMap().value(QStringLiteral("picked")).toBool())
            paths << line.toMap().value(QStringLiteral("path")).toString();
    return paths;
}

TEST(SpaceReviewModel, SelectAllLeavesTheKeptCopiesAndDeletingEverythingCloses) {
    auto device = std::make_shared<FakeDevice>();
    device->findings = {twoPairsOfCopies()};
    const auto service = serviceOver(device);
    SpaceReviewModel review(service.get(), SpaceKind::duplicates, {});
    QSignalSpy closed(&review, &SpaceReviewModel::closeWanted);

    EXPECT_TRUE(review.canPick());
    EXPECT_FALSE(review.allPicked());
    EXPECT_EQ(review.deleteLabel(), QStringLiteral("Tick what can go"));
    review.toggle(QStringLiteral("/b/kept"));
    EXPECT_EQ(review.pickedCount(), 0) << "a kept copy never ticks";

    review.all(true);
    // Larger pair first, the reverse of the scan's order, and neither kept copy is ticked.
    EXPECT_EQ(pickedPaths(review), (QStringList{QStringLiteral("/b/copy"), QStringLiteral("/s/copy")}));
    // All is picked although two of the four items are not: kept copies do not count against it.
    EXPECT_TRUE(review.allPicked());
    // 40 MB and 3 MB, one copy from each pair.
    EXPECT_EQ(review.deleteLabel(), QStringLiteral("Delete 2 · 43.0 MB"));
    EXPECT_EQ(review.deleteQuestion().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Delete 2 items?"));

    // While the deletion runs, ticks do not change.
    device->open = false;
    // The gate must be closed before this call, or the deletion could end before the checks that
    // need it running.
    review.deletePicked();
    EXPECT_TRUE(review.deleting());
    // Outside a deletion this would untick the copy and leave 1.
    review.toggle(QStringLiteral("/s/copy"));
    EXPECT_EQ(review.pickedCount(), 2);
    device->open = true;
    // An assertion that stops the test, because the checks after it mean nothing while the
    // deletion still runs.
    ASSERT_TRUE(test::runUntil([&] { return !review.deleting(); }));

    // One copy of each pair went, so no group is left to review, and the page closes.
    EXPECT_TRUE(review.lines().isEmpty());
    EXPECT_EQ(review.subtitle(), QStringLiteral("All clean"));
    EXPECT_FALSE(review.canDelete());
    EXPECT_EQ(closed.count(), 1);
}

TEST(SpaceReviewModel, ItemsThatStayStayTickedAndThePageStaysOpen) {
    auto device = std::make_shared<FakeDevice>();
    device->findings = {SpaceFinding{SpaceKind::bigFiles,
                                     {test::spaceItem(QStringLiteral("/a"), 9 * test::kMB, {}, {}, true),
                                      test::spaceItem(QStringLiteral("/b"), 8 * test::kMB, {}, {}, true),
                                      test::spaceItem(QStringLiteral("/c"), 7 * test::kMB)},
                                     {},
                                     {}}};
    device->refused = {QStringLiteral("/b")};
    const auto service = serviceOver(device);
    SpaceReviewModel review(service.get(), SpaceKind::bigFiles, {});
    QSignalSpy closed(&review, &SpaceReviewModel::closeWanted);

    // The scan's picks are the first selection.
    EXPECT_EQ(pickedPaths(review), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    // Both ticked items go to the cleaner in one call: /a goes, /b is refused, and /c was never
    // ticked. That leaves two lines, with only /b ticked.
    review.deletePicked();
    ASSERT_TRUE(test::runUntil([&] { return !review.deleting(); }));
    EXPECT_EQ(device->cleanings, 1);
    EXPECT_EQ(pickedPaths(review), QStringList{QStringLiteral("/b")});
    EXPECT_EQ(review.lines().size(), 2);
    EXPECT_EQ(closed.count(), 0);

    // A deletion with nothing ticked asks nothing and does nothing.
    review.all(false);
    // An invalid QVariant means there is no question to show.
    EXPECT_FALSE(review.deleteQuestion().isValid());
    review.deletePicked();
    EXPECT_FALSE(review.deleting());
    EXPECT_EQ(device->cleanings, 1);
}

TEST(SpacePageModel, SectionsFollowTheServiceAndASecondTapWaits) {
    auto device = std::make_shared<FakeDevice>();
    device->findings = {
        SpaceFinding{SpaceKind::developer, {test::spaceItem(QStringLiteral("/d"), 2 * test::kMB)}, {}, {}},
        SpaceFinding{SpaceKind::thumbnails, {test::spaceItem(QStringLiteral("/t"), 1 * test::kMB)}, {}, {}},
        SpaceFinding{SpaceKind::bigFiles, {test::spaceItem(QStringLiteral("/big"), 5 * test::kMB)}, {}, {}},
    };
    const auto service = serviceOver(device);
    SpacePageModel page(service.get());

    EXPECT_EQ(page.title(), QStringLiteral("Free up space on Pixel"));
    const auto kinds = [](const QVariantList& rows) {
        QStringList names;
        for (const QVariant& row : rows)
            names << row.toMap().value(QStringLiteral("kind")).toString();
        return names;
    };
    // The scan gave developer, thumbnails, bigFiles. The page splits them between its one-tap and
    // look-first lists and puts bigFiles ahead of developer.
    EXPECT_EQ(kinds(page.quick()), QStringList{QStringLiteral("thumbnails")});
    EXPECT_EQ(kinds(page.look()), (QStringList{QStringLiteral("bigFiles"), QStringLiteral("developer")}));
    EXPECT_EQ(page.unused(), QString());

    QSignalSpy cleaned(&page, &SpacePageModel::cleaned);
    device->open = false;
    page.clean(QStringLiteral("thumbnails"));
    // The first cleaning is still held at the gate, so this tap must not start another; the count
    // of 1 below proves it.
    page.clean(QStringLiteral("thumbnails"));
    EXPECT_TRUE(page.quick().first().toMap().value(QStringLiteral("busy")).toBool());
    device->open = true;
    ASSERT_TRUE(test::runUntil([&] { return cleaned.count() == 1; }));
    EXPECT_EQ(device->cleanings, 1);
    EXPECT_TRUE(page.quick().isEmpty());
    // The findings for developer and bigFiles were not cleaned, so the page still has something to
    // show.
    EXPECT_FALSE(page.nothing());
}

} // namespace
} // namespace parvolan
