// FileIndex over made-up entries: the two orders, each collection's rule, search, and totals.
#include "app/services/files/file_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace parvolan {
namespace {

// No slash at the end: helpers that join or strip paths add the separator themselves.
const QString kRoot = QStringLiteral("/home/ann");

// Makes a file, never a folder, under the root. Entries that leave the time at its default all tie
// on it, so their newest-first order falls through to the names.
LocalEntry file(const QString& relative, qint64 size = 1, qint64 mtimeSecs = 1'000) {
    return LocalEntry::make(kRoot + QLatin1Char('/') + relative, false, size, QDateTime::fromSecsSinceEpoch(mtimeSecs));
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList names(const LocalEntries& entries) {
    QStringList out;
    for (const LocalEntry& entry : entries)
        out.append(entry.name);
    return out;
}

// Cuts the root and its slash from each path: "/home/ann" has 9 characters, so the rest starts at
// 10. Every entry must therefore lie under kRoot.
QStringList paths(const LocalEntries& entries) {
    QStringList out;
    for (const LocalEntry& entry : entries)
        out.append(entry.path.mid(kRoot.size() + 1));
    return out;
}

TEST(LocalEntryTest, DerivesNameLowerNameAndExtension) {
    // The extension is the lower-case part from the last dot on, dot included, so "archive.tar.GZ"
    // gives only ".gz". A dot that opens the name starts no extension, while one that ends it
    // gives a bare ".". Lower-casing must also reach letters outside ASCII, as "Ä.TXT" shows.
    const struct {
        const char* path;
        const char* name;
        const char* lowerName;
        const char* extension;
    } cases[] = {
        {"/a/Photo.JPG", "Photo.JPG", "photo.jpg", ".jpg"},
        {"/a/archive.tar.GZ", "archive.tar.GZ", "archive.tar.gz", ".gz"},
        {"/a/.bashrc", ".bashrc", ".bashrc", ""},
        {"/a/Makefile", "Makefile", "makefile", ""},
        {"/a/trailing.", "trailing.", "trailing.", "."},
        {"/a/Ä.TXT", "Ä.TXT", "ä.txt", ".txt"},
    };
    for (const auto& c : cases) {
        // Read as UTF-8, because one of the paths holds "Ä", which takes two bytes there.
        const LocalEntry entry = LocalEntry::make(QString::fromUtf8(c.path), false, 0, {});
        EXPECT_EQ(entry.name, QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(entry.lowerName, QString::fromUtf8(c.lowerName)) << c.path;
        EXPECT_EQ(entry.extension, QString::fromUtf8(c.extension)) << c.path;
    }
}

TEST(FileIndexTest, SortsByNameAndNewestFirstWithItsTieBreaks) {
    // Four entries share the time 500, and two of those have names equal in lower case, so each
    // tie-break decides something. "alpha.md" is first by name but oldest, which keeps the two
    // orders clearly apart.
    const LocalEntries entries = {
        file(QStringLiteral("x/b.txt"), 1, 500),      file(QStringLiteral("a/B.txt"), 1, 500),
        file(QStringLiteral("Zeta.md"), 1, 900),     file(QStringLiteral("alpha.md"), 1, 100),
        file(QStringLiteral("\u00e9t\u00e9.txt"), 1, 500), file(QStringLiteral("c.txt"), 1, 500),
    };
    const FileIndex index = FileIndex::build(kRoot, entries);

    // Plain code-unit order of the lower-case names: "é" comes after every ASCII letter.
    const LocalEntries byName = index.collection(std::nullopt, false);
    EXPECT_EQ(names(byName).mid(0, 1), QStringList{QStringLiteral("alpha.md")});
    // Places 1 and 2 hold "b.txt" and "B.txt", which are equal in lower case. Both checks step
    // over them, so this test does not fix which comes first.
    EXPECT_EQ(names(byName).mid(3), (QStringList{QStringLiteral("c.txt"), QStringLiteral("Zeta.md"),
                                                 QStringLiteral("\u00e9t\u00e9.txt")}));
    // Newest first; equal times by lower-case name, equal names by path.
    EXPECT_EQ(paths(index.collection(std::nullopt, true)),
              (QStringList{QStringLiteral("Zeta.md"), QStringLiteral("a/B.txt"), QStringLiteral("x/b.txt"),
                           QStringLiteral("c.txt"), QStringLiteral("\u00e9t\u00e9.txt"), QStringLiteral("alpha.md")}));
    EXPECT_EQ(index.length(), 6);
}

// The index as the plain rules make it: the entries sorted whole, each list filtered by
// LocalCollections::matches.
struct ReferenceIndex {
    // Both lists hold all the entries; the collections and searches expected by the tests are
    // filtered from them.
    LocalEntries byName;
    LocalEntries newest;

    explicit ReferenceIndex(const LocalEntries& entries)
        : byName(entries)
        , newest(entries) {
        // Entries with equal lower-case names keep their input order here, so an index that orders
        // such ties in another way fails the comparison.
        std::stable_sort(byName.begin(), byName.end(),
                         [](const LocalEntry& a, const LocalEntry& b) { return a.lowerName < b.lowerName; });
        // Uses the entry's own comparison, so this checks that the index applies that rule
        // throughout, not the rule itself. The rule's tie-breaks are spelled out in the sorting
        // test above.
        std::stable_sort(newest.begin(), newest.end(), LocalEntry::newestFirst);
    }

    // Filtering after sorting keeps the order, so a collection must come out as the sorted whole
    // with the other entries removed.
    static LocalEntries only(const LocalEntries& list, const QString& collection) {
        LocalEntries kept;
        for (const LocalEntry& entry : list) {
            // The root is needed because the download collections go by where a file lies, not by
            // its extension.
            if (LocalCollections::matches(collection, entry, kRoot))
                kept.append(entry);
        }
        return kept;
    }

    // The needle must already be in lower case, since it is looked for in lowerName as it stands.
    // The index, by contrast, is given queries in mixed case.
    static LocalEntries containing(const LocalEntries& list, const QString& needle) {
        LocalEntries kept;
        for (const LocalEntry& entry : list) {
            if (entry.lowerName.contains(needle))
                kept.append(entry);
        }
        return kept;
    }
};

// Many entries whose orders hinge on every tie-break: equal times in other zones, missing
// times, equal names, names alike in their first dozen characters or only in length, and
// characters outside the basic plane, which sort by code unit, not by code point.
LocalEntries trickyEntries(int copies = 1) {
    // The empty string puts files straight into the root. "Download/Parvolan/" counts towards both
    // "Downloads" and "Received".
    const QStringList folders = {QStringLiteral(""), QStringLiteral("Downloads/"), QStringLiteral("Download/Parvolan/"),
                                 QStringLiteral("b/"), QStringLiteral("a/deeper/")};
    const QStringList names = {
        QStringLiteral("photo001.jpg"), QStringLiteral("Photo001.JPG"), QStringLiteral("photo001.jpg.txt"),
        QStringLiteral("photo001.jp"),  QStringLiteral("IMG_20230415_120000.heic"),
        QStringLiteral("IMG_20230415_120001.heic"), QStringLiteral("main.cpp"), QStringLiteral("Makefile"),
        QStringLiteral("clip.mp4"),     QStringLiteral("song.flac"), QStringLiteral("a"), QStringLiteral("ab"),
        QString::fromUtf8("\xef\xbc\xa1.png"), QString::fromUtf8("\xf0\x9f\x98\x80.png"), QStringLiteral("notes.md"),
    };
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The first three are the same moment written in different zones and must tie; the fourth is a
    // single millisecond newer. The last is a null time.
    const QList<QDateTime> times = {base, base.toOffsetFromUtc(3600), base.toLocalTime(), base.addMSecs(1),
                                    base.addSecs(-86'400), QDateTime()};
    LocalEntries entries;
    int turn = 0;
    // From copy 98 on the folder names come round again (98 % 97 is 1, so "set1" once more). Large
    // lists therefore hold entries with the same path but other times and sizes.
    for (int copy = 0; copy < copies; ++copy) {
        // Further copies lie in folders of their own, some sorting before the first copy's.
        const QString within = copy == 0 ? QString() : QStringLiteral("set%1/").arg(copy % 97);
        for (const QString& folder : folders) {
            for (const QString& name : names) {
                // With 15 names and 6 times, "photo001.jpg" falls on turns 0, 15, 30, 45 and 60 of
                // the first copy and so takes times 0, 3, 0, 3 and 0. The same name then has the
                // same time in three folders, and only the path can order them.
                const QDateTime& time = times[turn % times.size()];
                entries.append(
                    LocalEntry::make(kRoot + QLatin1Char('/') + folder + within + name, turn % 7 == 3, turn % 5000, time));
                ++turn;
            }
        }
    }
    entries.append(entries.first()); // the very same entry twice
    // The fixed seed makes two calls with the same number of copies return equal lists, which the
    // comparison with a fresh list below depends on.
    std::mt19937 shuffle(7);
    std::shuffle(entries.begin(), entries.end(), shuffle);
    return entries;
}

void expectWhatThePlainRulesMake(const LocalEntries& entries) {
    const ReferenceIndex expected(entries);
    // Moving this list into build gives up only this handle; the caller's entries must come
    // through unchanged.
    LocalEntries shared = entries;
    // Built from a copy and from entries given up, even when another list still shares them.
    for (const FileIndex& index : {FileIndex::build(kRoot, entries), FileIndex::build(kRoot, std::move(shared))}) {
        EXPECT_EQ(index.collection(std::nullopt, false), expected.byName);
        EXPECT_EQ(index.collection(std::nullopt, true), expected.newest);
        // Each collection is checked in both orders, because a list may be right in one and wrong
        // in the other.
        for (const QString& name : LocalCollections::names()) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(index.collection(name, false), ReferenceIndex::only(expected.byName, name));
            EXPECT_EQ(index.collection(name, true), ReferenceIndex::only(expected.newest, name));
            // Search walks the same lists in the chosen order.
            const QString needle = QStringLiteral("photo001");
            EXPECT_EQ(index.search(QStringLiteral("Photo001"), false, name),
                      ReferenceIndex::containing(ReferenceIndex::only(expected.byName, name), needle));
            EXPECT_EQ(index.search(QStringLiteral("Photo001"), true, name),
                      ReferenceIndex::containing(ReferenceIndex::only(expected.newest, name), needle));
        }
        // Without a collection the search covers every entry. The capital "P" must still find
        // names that hold it only in lower case.
        EXPECT_EQ(index.search(QStringLiteral("P"), false), ReferenceIndex::containing(expected.byName, QStringLiteral("p")));
        EXPECT_EQ(index.search(QStringLiteral("P"), true), ReferenceIndex::containing(expected.newest, QStringLiteral("p")));
        // The totals are added up from the unsorted input. Entries marked as folders count too:
        // their sizes are added, and media goes by the extension alone.
        qint64 bytes = 0;
        qsizetype media = 0;
        for (const LocalEntry& entry : entries) {
            bytes += entry.size;
            media += LocalCollections::isMedia(entry.extension) ? 1 : 0;
        }
        EXPECT_EQ(index.totalBytes(), bytes);
        EXPECT_EQ(index.mediaCount(), media);
    }
}

TEST(FileIndexTest, HoldsWhatThePlainRulesMakeFromTheSameEntries) {
    const LocalEntries entries = trickyEntries();
    expectWhatThePlainRulesMake(entries);
    // Had the build from the given-up list sorted shared data in place, these entries would no
    // longer equal a freshly made list.
    EXPECT_EQ(entries, trickyEntries());
}

// Tens of thousands of entries are sorted, gathered and counted in parts on several threads;
// the parts must join into the very lists that one thread makes. Sizes that split into an odd
// and an even number of parts.
TEST(FileIndexTest, LargeIndexesBuiltInPartsHoldWhatThePlainRulesMake) {
    // One copy is 5 folders times 15 names, 75 entries, and one entry is repeated at the end:
    // 52,501 and 75,001 entries in all.
    for (const int copies : {700, 1000}) {
        SCOPED_TRACE(copies);
        expectWhatThePlainRulesMake(trickyEntries(copies));
    }
}

TEST(FileIndexTest, EachCollectionKeepsOnlyItsOwnEntries) {
    // The near misses matter most. A ".ts" file of 1,000 bytes is code, but one of 50,000,000
    // bytes is not. A download folder counts only at the top of the root and by its whole name, so
    // "DownloadsArchive" and "Documents/Downloads" stay out. "ParvolanOld" is in "Downloads" but
    // not in "Received".
    const LocalEntries entries = {
        file(QStringLiteral("Pictures/beach.JPEG")),
        file(QStringLiteral("Pictures/scan.heic")),
        file(QStringLiteral("clip.MOV")),
        file(QStringLiteral("song.flac")),
        file(QStringLiteral("Q3 report.pdf")),
        file(QStringLiteral("table.tsv")),
        file(QStringLiteral("main.cpp")),
        file(QStringLiteral("Makefile")),
        file(QStringLiteral("small.ts"), 1'000),
        file(QStringLiteral("recording.ts"), 50'000'000),
        file(QStringLiteral("Downloads/setup.bin")),
        file(QStringLiteral("Download/old.bin")),
        file(QStringLiteral("Downloads/Parvolan/got.bin")),
        file(QStringLiteral("Download/Parvolan/got2.bin")),
        file(QStringLiteral("Documents/Downloads/not-top.bin")),
        file(QStringLiteral("DownloadsArchive/near.bin")),
        file(QStringLiteral("Downloads/ParvolanOld/near2.bin")),
    };
    const FileIndex index = FileIndex::build(kRoot, entries);
    // The names are listed in by-name order, since the first check below compares order too.
    const struct {
        const char* collection;
        QStringList names;
    } cases[] = {
        {"Photos", {QStringLiteral("beach.JPEG"), QStringLiteral("scan.heic")}},
        {"Videos", {QStringLiteral("clip.MOV")}},
        {"Audio", {QStringLiteral("song.flac")}},
        {"Documents", {QStringLiteral("Q3 report.pdf"), QStringLiteral("table.tsv")}},
        {"Code", {QStringLiteral("main.cpp"), QStringLiteral("Makefile"), QStringLiteral("small.ts")}},
        {"Downloads", {QStringLiteral("got.bin"), QStringLiteral("got2.bin"), QStringLiteral("near2.bin"),
                       QStringLiteral("old.bin"), QStringLiteral("setup.bin")}},
        {"Received", {QStringLiteral("got.bin"), QStringLiteral("got2.bin")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        const QString name = QLatin1String(c.collection);
        EXPECT_EQ(names(index.collection(name, false)), c.names);
        // Only the number is compared here: all the entries share one time, so this order would
        // show nothing about newest first.
        EXPECT_EQ(index.collection(name, true).size(), c.names.size());
    }
    // Folders never join "Code", whatever their name.
    EXPECT_FALSE(LocalCollections::matches(QStringLiteral("Code"),
                                           LocalEntry::make(kRoot + QStringLiteral("/lib.rs"), true, 0, {}), kRoot));
    // A name that is not a collection: everything, by name.
    EXPECT_EQ(index.collection(QStringLiteral("Screenshots"), false), index.collection(std::nullopt, false));
    // The rule itself also accepts any entry for an unknown name, in line with the index's answer
    // above.
    EXPECT_TRUE(LocalCollections::matches(QStringLiteral("Screenshots"), file(QStringLiteral("x")), kRoot));
    // The root's own trailing slash does not change the folder rules.
    EXPECT_TRUE(LocalCollections::matches(QStringLiteral("Received"), file(QStringLiteral("Download/Parvolan/a")),
                                          kRoot + QLatin1Char('/')));
}

TEST(FileIndexTest, SearchesTheChosenCollectionWithATrimmedAnyCaseQuery) {
    const LocalEntries entries = {
        file(QStringLiteral("Q3 report.pdf"), 10, 300), file(QStringLiteral("reporter.mp4"), 20, 100),
        file(QStringLiteral("holiday.mp4"), 30, 200),    file(QStringLiteral("notes.txt"), 40, 400),
    };
    const FileIndex index = FileIndex::build(kRoot, entries);
    EXPECT_EQ(names(index.search(QStringLiteral("  REPORT \t"), false)),
              (QStringList{QStringLiteral("Q3 report.pdf"), QStringLiteral("reporter.mp4")}));
    // "reporter.mp4" matches the text too but is no document, so the collection drops it.
    EXPECT_EQ(names(index.search(QStringLiteral("Report"), false, QStringLiteral("Documents"))),
              QStringList{QStringLiteral("Q3 report.pdf")});
    // A query of blanks is empty once trimmed and matches everything, leaving the whole collection
    // in the chosen order: time 200 before time 100.
    EXPECT_EQ(names(index.search(QStringLiteral("  "), true, QStringLiteral("Videos"))),
              (QStringList{QStringLiteral("holiday.mp4"), QStringLiteral("reporter.mp4")}));
    EXPECT_TRUE(index.search(QStringLiteral("zzz"), false).isEmpty());

    // 10 + 20 + 30 + 40 bytes; the two ".mp4" files are the media.
    EXPECT_EQ(index.totalBytes(), 100);
    EXPECT_EQ(index.mediaCount(), 2);
}

TEST(FileIndexTest, EmptyIndexHasNothingAnywhere) {
    // The ready-made empty index and one built from no entries must behave alike.
    for (const FileIndex& index : {FileIndex::empty(), FileIndex::build(kRoot, {})}) {
        EXPECT_EQ(index.length(), 0);
        EXPECT_EQ(index.totalBytes(), 0);
        EXPECT_EQ(index.mediaCount(), 0);
        EXPECT_TRUE(index.collection(QStringLiteral("Photos"), true).isEmpty());
        EXPECT_TRUE(index.search(QString(), false).isEmpty());
    }
}

} // namespace
} // namespace parvolan
