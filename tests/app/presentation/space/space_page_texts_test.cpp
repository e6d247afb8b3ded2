/*
 * Checks the functions that turn scan results into the words on the space pages: captions, the
 * storage header, card lines, outcomes, review lines and item details. Each takes plain values and
 * returns text or small structs, so no service, device or event loop is needed. Most expectations
 * are exact strings, so a change of wording, rounding or separator has to be made here too.
 * Findings are built with test::spaceItem, whose time is the epoch unless a test sets it.
 */
#include "app/presentation/space/space_page_texts.h"

#include "tests/app/presentation/space/space_items.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Decimal like kMB, a thousand million bytes, so 2 * kGB reads as exactly "2.0 GB".
constexpr qint64 kGB = 1000 * test::kMB;

TEST(SpacePageTexts, CaptionFollowsTheScanAndWhatCanGo) {
    struct Case {
        bool scanning;
        std::optional<SpaceProgress> progress;
        qint64 canFree;
        QString remote;
        QString expected;
    };
    // While scanning, the caption names the place until at least one file is counted, then shows
    // the step and the count. The 5 GB that can go is ignored until the scan ends. After it, zero
    // bytes gives the "nothing big" line.
    const Case cases[] = {
        {true, std::nullopt, 0, {}, QStringLiteral("Looking through your computer…")},
        {true, SpaceProgress{0, 0, QStringLiteral("Looking")}, 0, QStringLiteral("Pixel"),
         QStringLiteral("Looking through Pixel…")},
        {true, SpaceProgress{12345, 9, QStringLiteral("Looking")}, 0, {}, QStringLiteral("Looking · 12,345 files")},
        {true, SpaceProgress{1234567, 9, QStringLiteral("Comparing copies")}, 5 * kGB, {},
         QStringLiteral("Comparing copies · 1,234,567 files")},
        {false, std::nullopt, 2 * kGB, {}, QStringLiteral("Up to 2.0 GB can go")},
        {false, std::nullopt, 0, QStringLiteral("Pixel"), QStringLiteral("Nothing big to clean right now")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpacePageTexts::caption(c.scanning, c.progress, c.canFree, c.remote), c.expected) << c.expected.toStdString();
    // The two sides of the first thousands separator.
    EXPECT_EQ(SpacePageTexts::count(999), QStringLiteral("999"));
    EXPECT_EQ(SpacePageTexts::count(1000), QStringLiteral("1,000"));
}

TEST(SpacePageTexts, HeaderSplitsTheFreeFigureAndMarksLowSpace) {
    struct Case {
        std::optional<SpaceStorage> storage;
        QString figure;
        QString unit;
        bool low;
        QString badge;
    };
    // Low space is decided on the exact share, not on the rounded badge: 101 of 1000 GB free is
    // 10.1%, so it is not low, though 89.9% used is shown as 90%. A total of zero must not be
    // divided by; it reads as 0% used and not low.
    const Case cases[] = {
        // Unknown: one large dash, nothing else.
        {std::nullopt, QStringLiteral("—"), QString(), false, QString()},
        // Exactly a tenth free is low; a little more is not.
        {SpaceStorage{100 * kGB, 10 * kGB}, QStringLiteral("10.0"), QStringLiteral("GB free"), true,
         QStringLiteral("Low space")},
        {SpaceStorage{1000 * kGB, 101 * kGB}, QStringLiteral("101.0"), QStringLiteral("GB free"), false,
         QStringLiteral("90% used")},
        {SpaceStorage{0, 0}, QStringLiteral("0"), QStringLiteral("B free"), false, QStringLiteral("0% used")},
    };
    for (const Case& c : cases) {
        const SpacePageTexts::Header header = SpacePageTexts::header(c.storage, 0);
        EXPECT_EQ(header.known, c.storage.has_value());
        EXPECT_EQ(header.figure, c.figure);
        EXPECT_EQ(header.unit, c.unit);
        EXPECT_EQ(header.low, c.low) << c.figure.toStdString();
        EXPECT_EQ(header.badge, c.badge);
        // The used line is missing only when the storage is unknown; even a total of zero has one.
        EXPECT_EQ(header.usedLine.isEmpty(), !c.storage);
        // The second argument is what can be freed, and zero leaves its line out.
        EXPECT_TRUE(header.canFreeLine.isEmpty());
    }
    // Used is total minus free, 4 - 1 = 3 GB. With something to free, the second line appears as
    // well.
    const SpacePageTexts::Header used = SpacePageTexts::header(SpaceStorage{4 * kGB, 1 * kGB}, 512 * test::kMB);
    EXPECT_EQ(used.usedLine, QStringLiteral("3.0 GB of 4.0 GB used"));
    EXPECT_EQ(used.canFreeLine, QStringLiteral("Up to 512.0 MB can go"));
}

TEST(SpacePageTexts, CardLinesCountWhatCanGo) {
    SpaceFinding trash{SpaceKind::trash, {test::spaceItem(QStringLiteral("/h/.Trash"), 0, {}, QStringLiteral("12 items"))}, {}, {}};
    // With a size of zero the line falls back to the item's note; once the size is known, as
    // below, it replaces the note.
    EXPECT_EQ(SpacePageTexts::quickLine(trash), QStringLiteral("Trash · 12 items"));
    trash.items.first().size = 3 * test::kMB;
    EXPECT_EQ(SpacePageTexts::quickLine(trash), QStringLiteral("Trash · 3.0 MB"));
    const SpaceFinding cache{SpaceKind::velkCache, {}, {}, {}};
    // No items means neither size nor note, so the name stands alone without a separator.
    EXPECT_EQ(SpacePageTexts::quickLine(cache), QStringLiteral("Parvolan cache"));

    // Three pairs of copies: the kept copies are not counted, and with none picked nothing is ticked.
    SpaceFinding copies{SpaceKind::duplicates, {}, {}, {}};
    // Six items of 1 MB in three groups, each with one kept copy, so three can go.
    for (int group = 0; group < 3; ++group) {
        copies.items << test::spaceItem(QStringLiteral("/h/a%1").arg(group), test::kMB, group, QStringLiteral("Kept"));
        copies.items << test::spaceItem(QStringLiteral("/h/b%1").arg(group), test::kMB, group);
    }
    EXPECT_EQ(SpacePageTexts::findingMeta(copies), QStringLiteral("3 items · One copy of each stays"));
    // Index 1 is /h/b0, the copy of the first group that can go. One ticked item of three brings
    // in the ticked size.
    copies.items[1].picked = true;
    EXPECT_EQ(SpacePageTexts::findingMeta(copies), QStringLiteral("3 items · 1.0 MB ticked · One copy of each stays"));
    // This ticks the kept copies too, yet the count stays at 3, and with everything ticked the
    // size is left out again.
    for (SpaceItem& each : copies.items)
        each.picked = true;
    EXPECT_EQ(SpacePageTexts::findingMeta(copies), QStringLiteral("3 items · One copy of each stays"));
    const SpaceFinding one{SpaceKind::bigFiles, {test::spaceItem(QStringLiteral("/h/big"), kGB)}, {}, {}};
    // A single item takes the singular.
    EXPECT_EQ(SpacePageTexts::findingMeta(one), QStringLiteral("1 item · The biggest files here, worth a look"));
}

TEST(SpacePageTexts, OneTapOutcomes) {
    // Nothing gone and one path failed: this is what makes the outcome a warning.
    const SpaceCleaned nothingWent{0, {}, {{QStringLiteral("/h/.Trash"), QStringLiteral("no")}}};
    EXPECT_EQ(SpacePageTexts::quickOutcome(SpaceKind::trash, nothingWent, true).message,
              QStringLiteral("Could not empty the Trash"));
    EXPECT_TRUE(SpacePageTexts::quickOutcome(SpaceKind::trash, nothingWent, true).warning);
    // The same result with the last argument false gets the general message instead of the one for
    // the Trash.
    EXPECT_EQ(SpacePageTexts::quickOutcome(SpaceKind::trash, nothingWent, false).message,
              QStringLiteral("Could not clean it"));
    // Some went and some stayed: a success with what was freed.
    const SpaceCleaned some{2 * test::kMB, {QStringLiteral("/a")}, {{QStringLiteral("/b"), QStringLiteral("no")}}};
    EXPECT_EQ(SpacePageTexts::quickOutcome(SpaceKind::velkCache, some, true).message, QStringLiteral("2.0 MB freed"));
    EXPECT_FALSE(SpacePageTexts::quickOutcome(SpaceKind::velkCache, some, true).warning);
    // An empty result has no failure and no bytes freed, so it is a success without a figure.
    EXPECT_EQ(SpacePageTexts::quickOutcome(SpaceKind::velkCache, SpaceCleaned{}, true).message, QStringLiteral("Cleaned"));
}

// Flattens review lines into strings so that order and grouping compare in one go. A line without
// an item is a heading and gets "# " in front, which keeps it apart from a path.
QStringList shown(const QList<SpacePageTexts::ReviewLine>& lines) {
    QStringList out;
    for (const SpacePageTexts::ReviewLine& line : lines)
        out << (line.item ? line.item->path : QStringLiteral("# ") + line.heading);
    return out;
}

TEST(SpacePageTexts, ReviewLinesGroupCopiesAndMedia) {
    const SpaceFinding copies{SpaceKind::duplicates,
                              {test::spaceItem(QStringLiteral("/s1"), 3 * test::kMB, 1, QStringLiteral("Kept")),
                               test::spaceItem(QStringLiteral("/s2"), 3 * test::kMB, 1),
                               test::spaceItem(QStringLiteral("/b1"), 40 * test::kMB, 2, QStringLiteral("Kept")),
                               test::spaceItem(QStringLiteral("/b2"), 40 * test::kMB, 2)},
                              {},
                              {}};
    // Pairs are ordered by size, not by group number: group 2 with 40 MB comes before group 1 with
    // 3 MB. The heading gives the size of one copy, not the sum.
    EXPECT_EQ(shown(SpacePageTexts::reviewLines(copies)),
              (QStringList{QStringLiteral("# 2 copies · 40.0 MB each"), QStringLiteral("/b1"), QStringLiteral("/b2"),
                           QStringLiteral("# 2 copies · 3.0 MB each"), QStringLiteral("/s1"), QStringLiteral("/s2")}));

    // Groups by ascending number, items without a group first under "Other", largest first.
    const SpaceFinding media{SpaceKind::whatsapp,
                             {test::spaceItem(QStringLiteral("/small"), test::kMB, 2), test::spaceItem(QStringLiteral("/loose"), test::kMB),
                              test::spaceItem(QStringLiteral("/big"), 5 * test::kMB, 2), test::spaceItem(QStringLiteral("/status"), test::kMB, 0)},
                             {},
                             {{0, QStringLiteral("Statuses")}, {2, QStringLiteral("Sent")}}};
    // Here the heading gives the group's total, so "Sent" is 5 + 1 = 6 MB. Group 0 is a real group
    // with a name, and must not be mixed up with having no group.
    EXPECT_EQ(shown(SpacePageTexts::reviewLines(media)),
              (QStringList{QStringLiteral("# Other · 1.0 MB"), QStringLiteral("/loose"),
                           QStringLiteral("# Statuses · 1.0 MB"), QStringLiteral("/status"),
                           QStringLiteral("# Sent · 6.0 MB"), QStringLiteral("/big"), QStringLiteral("/small")}));

    const SpaceFinding plain{SpaceKind::bigFiles, {test::spaceItem(QStringLiteral("/x"), 1), test::spaceItem(QStringLiteral("/y"), 9)}, {}, {}};
    // Without groups there are no headings, and the scan's order is kept even though /y is larger
    // than /x.
    EXPECT_EQ(shown(SpacePageTexts::reviewLines(plain)), (QStringList{QStringLiteral("/x"), QStringLiteral("/y")}));
    // No finding at all gives an empty list.
    EXPECT_TRUE(SpacePageTexts::reviewLines(std::nullopt).isEmpty());
}

TEST(SpacePageTexts, ItemMetaLeavesOutAgesItCannotTell) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
    SpaceItem file = test::spaceItem(QStringLiteral("/h/Downloads/setup.deb"), 2 * test::kMB, {}, QStringLiteral("Kept"));
    file.modified = now.addDays(-60);
    // Sixty days before the fixed `now` reads as two months. The parts are size, age and note, in
    // that order.
    EXPECT_EQ(SpacePageTexts::itemMeta(file, SpaceKind::duplicates, now), QStringLiteral("2.0 MB · 2 months ago · Kept"));
    // The epoch stands for an unknown time, so the age is dropped together with its separator.
    file.modified = QDateTime::fromMSecsSinceEpoch(0);
    EXPECT_EQ(SpacePageTexts::itemMeta(file, SpaceKind::duplicates, now), QStringLiteral("2.0 MB · Kept"));
    // A real date is put back first, so that the missing age below comes from the kind unusedApps
    // and not from the epoch.
    file.modified = now.addDays(-60);
    EXPECT_EQ(SpacePageTexts::itemMeta(file, SpaceKind::unusedApps, now), QStringLiteral("2.0 MB · Kept"));
    // Without a label the name is the last part of the path; a label, once set, wins over it.
    EXPECT_EQ(SpacePageTexts::itemName(file), QStringLiteral("setup.deb"));
    file.label = QStringLiteral("Trash");
    EXPECT_EQ(SpacePageTexts::itemName(file), QStringLiteral("Trash"));
    EXPECT_EQ(SpacePageTexts::deleteTitle(1), QStringLiteral("Delete 1 item?"));
    EXPECT_EQ(SpacePageTexts::deleteTitle(3), QStringLiteral("Delete 3 items?"));
}

} // namespace
} // namespace parvolan
