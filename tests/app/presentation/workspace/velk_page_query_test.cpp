// The rule of what a local file page shows for its face, collection and search text.
#include "app/presentation/workspace/velk_dock_search.h"
#include "app/presentation/workspace/velk_page_query.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace parvolan;

namespace {

// Puts the entry directly under /h with its time in seconds since the epoch, so a larger second
// means a newer entry. Nothing has to exist on disk.
LocalEntry pageEntry(const char* name, qint64 second, bool folder = false) {
    return LocalEntry::make(QStringLiteral("/h/") + QString::fromUtf8(name), folder, 1,
                            QDateTime::fromSecsSinceEpoch(second));
}

// Keeps the order of the entries, so the comparisons below check sorting as well as membership.
QStringList pageNames(const LocalEntries& entries) {
    QStringList names;
    for (const LocalEntry& entry : entries)
        names.append(entry.name);
    return names;
}

// Eight files and a folder; the newer the file, the later its second.
LocalEntries pageTree() {
    // The folder sits at second 5, between files, and three names start with "rep" in different
    // letter cases, so sorting and case folding both show in the results.
    return {pageEntry("Report.PDF", 8), pageEntry("notes.txt", 7), pageEntry("beach.jpg", 6), pageEntry("reports", 5, true), pageEntry("a1.txt", 4),
            pageEntry("a2.txt", 3), pageEntry("a3.txt", 2), pageEntry("a4.txt", 1), pageEntry("REPly.md", 0)};
}

// set changes only what differs from the common query built in the loop; files and folders are the
// names expected, in order.
struct PageQueryCase {
    const char* what;
    std::function<void(VelkPageQuery&)> set;
    QStringList files;
    QStringList folders;
};

} // namespace

TEST(VelkPageQuery, EachFaceShowsWhatMatchesItsCollectionAndTheSearchText) {
    LocalEntries files;
    // The index gets the eight files alone, while the listing keeps all nine entries, folder
    // included.
    for (const LocalEntry& entry : pageTree())
        if (!entry.isDirectory)
            files.append(entry);
    const FileIndex index = FileIndex::build(QStringLiteral("/h"), files);
    // The six newest files are those at seconds 8, 7, 6, 4, 3 and 2, which leaves out a4.txt and
    // REPly.md; the search for "a" finds a4.txt again because it reads the index. By name REPly.md
    // precedes Report.PDF, since "l" sorts before "o", whereas by time it comes last.
    const QList<PageQueryCase> cases{
        {"a folder without a search: its files newest first, its folders by name",
         [](VelkPageQuery& q) { q.folder = "/h"; },
         {"Report.PDF", "notes.txt", "beach.jpg", "a1.txt", "a2.txt", "a3.txt", "a4.txt", "REPly.md"},
         {"reports"}},
        {"a folder searched: names holding the text in any case, folders too",
         [](VelkPageQuery& q) { q.folder = "/h"; q.query = "rEp"; }, {"Report.PDF", "REPly.md"}, {"reports"}},
        {"a folder searched by name order", [](VelkPageQuery& q) { q.folder = "/h"; q.query = "rep"; q.newest = false; },
         {"REPly.md", "Report.PDF"}, {"reports"}},
        {"a folder with a collection shows no folders", [](VelkPageQuery& q) { q.folder = "/h"; q.collection = "Photos"; },
         {"beach.jpg"}, {}},
        {"a folder searched for what nothing holds", [](VelkPageQuery& q) { q.folder = "/h"; q.query = "zebra"; }, {}, {}},
        {"My files without a search: the six newest", [](VelkPageQuery&) {},
         {"Report.PDF", "notes.txt", "beach.jpg", "a1.txt", "a2.txt", "a3.txt"}, {}},
        {"My files searched: the whole index, not the six newest", [](VelkPageQuery& q) { q.query = "a"; },
         {"beach.jpg", "a1.txt", "a2.txt", "a3.txt", "a4.txt"}, {}},
        {"My files searched within a collection", [](VelkPageQuery& q) { q.query = "e"; q.collection = "Photos"; },
         {"beach.jpg"}, {}},
        {"Recents searched are newest first whatever the choice",
         [](VelkPageQuery& q) { q.view = 1; q.query = "re"; q.newest = false; }, {"Report.PDF", "REPly.md"}, {}},
        {"Favorites searched: the starred items that match",
         [](VelkPageQuery& q) {
             q.view = 2;
             q.query = "e";
             // "e" is in notes.txt and reports but not in a1.txt. A starred folder comes out of
             // files(), and folders() stays empty on this face.
             q.starred = LocalEntries{pageEntry("notes.txt", 7), pageEntry("a1.txt", 4), pageEntry("reports", 5, true)};
         },
         {"notes.txt", "reports"}, {}},
        {"no index yet: nothing", [](VelkPageQuery& q) { q.index.reset(); q.query = "a"; }, {}, {}},
    };
    for (const PageQueryCase& c : cases) {
        VelkPageQuery query;
        query.home = "/h";
        query.listing = pageTree();
        query.index = index;
        // Runs after the common values are set, so that a case can take one away, as the one that
        // resets the index does.
        c.set(query);
        EXPECT_EQ(pageNames(query.files()), c.files) << c.what;
        EXPECT_EQ(pageNames(query.folders()), c.folders) << c.what;
    }
}

TEST(VelkDockSearch, TheQueryIsTheTextTrimmedAndClosingDropsIt) {
    VelkDockSearch search;
    QSignalSpy queries(&search, &VelkDockSearch::queryChanged);
    search.setText(QStringLiteral("  rep"));
    search.setText(QStringLiteral("  rep "));
    EXPECT_EQ(search.query(), QStringLiteral("rep"));
    EXPECT_EQ(queries.count(), 1) << "a blank after the word asks the pages nothing new";

    // The search still holds "  rep " at this point, so the empty text and query below come from
    // opening and closing it.
    search.open();
    search.close();
    EXPECT_FALSE(search.isOpen());
    EXPECT_EQ(search.text(), QString());
    EXPECT_EQ(search.query(), QString());
}
