// What a device's folder page shows for a search, a collection and at its root, and where its
// downloads are offered to go.

#include "app/core/store/settings_store.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "app/services/remote_files/remote_search.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

RemoteEntry searchItem(const QString& path, bool folder = false, qint64 secs = 0) {
    return RemoteEntry{path, folder, 10, QDateTime::fromSecsSinceEpoch(secs)};
}

QStringList shownPaths(const QList<RemoteEntry>& entries) {
    QStringList out;
    for (const RemoteEntry& entry : entries)
        out.append(entry.path);
    return out;
}

} // namespace

TEST(RemoteSearch, AtTheRootASearchOrACollectionLooksThroughTheWholeDevice) {
    const QList<RemoteEntry> listing = {searchItem("/Trip", true), searchItem("/Notes.txt")};
    const QList<RemoteEntry> index = {searchItem("/Trip", true),           searchItem("/Trip/Beach.JPG", false, 30),
                                      searchItem("/Trip/beach.mov", false, 20), searchItem("/Notes.txt", false, 10),
                                      searchItem("/Trip/beaches", true, 5)};
    struct Case {
        const char* name;
        QString path;
        QString query;
        QString collection;
        bool searchAll;
        QStringList folders;
        QStringList files;
    };
    const QList<Case> cases = {
        // Names are compared lower-cased and trimmed; the index's folders come first.
        {"root query", "/", "  BEACH ", "", true, {"/Trip/beaches"}, {"/Trip/Beach.JPG", "/Trip/beach.mov"}},
        {"root collection", "/", "", "Photos", true, {}, {"/Trip/Beach.JPG"}},
        {"root query and collection", "/", "beach", "Videos", true, {}, {"/Trip/beach.mov"}},
        // Below the root only the folder's own listing is filtered, and a collection hides folders.
        {"folder query", "/Trip", "trip", "", false, {"/Trip"}, {}},
        {"folder collection", "/Trip", "", "Documents", false, {}, {"/Notes.txt"}},
        {"nothing matches", "/Trip", "zzz", "", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteShown shown = RemoteSearch::shown(c.path, listing, index, c.query, c.collection, true);
        EXPECT_EQ(shown.searchAll, c.searchAll);
        EXPECT_FALSE(shown.loading);
        EXPECT_EQ(shownPaths(shown.folders), c.folders);
        EXPECT_EQ(shownPaths(shown.files), c.files);
        EXPECT_TRUE(shown.recent.isEmpty());
    }
    // A device whose index has not come yet is still being read, whatever its listing says.
    EXPECT_TRUE(RemoteSearch::shown("/", listing, std::nullopt, "beach", "", true).loading);
    EXPECT_FALSE(RemoteSearch::shown("/", listing, std::nullopt, "", "", true).loading);
    EXPECT_TRUE(RemoteSearch::shown("/Trip", std::nullopt, index, "", "", true).loading);
}

TEST(RemoteSearch, TheRootShowsItsNewestFilesOnceEach) {
    QList<RemoteEntry> index;
    for (int i = 0; i < 30; ++i)
        index.append(searchItem(QStringLiteral("/Trip/%1.jpg").arg(i), false, i));
    index.append(searchItem("/Newest", true, 100));
    index.append(searchItem("/top.txt", false, 99));
    const QList<RemoteEntry> listing = {searchItem("/Newest", true, 100), searchItem("/top.txt", false, 99)};

    const RemoteShown root = RemoteSearch::shown("/", listing, index, "", "", false);
    // The folder is no recent file, and the root's own file is shown once, among the files.
    EXPECT_EQ(shownPaths(root.files), QStringList{"/top.txt"});
    EXPECT_EQ(shownPaths(root.recent),
              (QStringList{"/Trip/29.jpg", "/Trip/28.jpg", "/Trip/27.jpg", "/Trip/26.jpg", "/Trip/25.jpg", "/Trip/24.jpg"}));
    EXPECT_TRUE(RemoteSearch::shown("/Trip", listing, index, "", "", false).recent.isEmpty());
    EXPECT_TRUE(RemoteSearch::shown("/", listing, index, "", "Photos", false).recent.isEmpty());
}

TEST(RemoteDownloadFolder, OpensAtTheFolderChosenLastWhileItIsThereElseAtTheReceivedFolder) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath("settings.json"));
    const QString received = dir.filePath("Downloads/Parvolan");
    const QString chosen = dir.filePath("Work");

    // Nothing chosen yet: the received folder, made when missing.
    EXPECT_EQ(await(RemoteDownloadFolder::start(&settings, received)), received);
    EXPECT_TRUE(QDir(received).exists());

    QDir().mkpath(chosen);
    EXPECT_EQ(RemoteDownloadFolder::remember(&settings, chosen, dir.path()), "Work");
    EXPECT_EQ(RemoteDownloadFolder::remember(&settings, dir.path() + "/", dir.path()), "Storage");
    RemoteDownloadFolder::remember(&settings, chosen, dir.path());
    EXPECT_EQ(await(RemoteDownloadFolder::start(&settings, received)), chosen);
    EXPECT_TRUE(await(settings.flush()));

    // A remembered folder that went away is not offered.
    QDir(chosen).removeRecursively();
    EXPECT_EQ(await(RemoteDownloadFolder::start(&settings, received)), received);
}
