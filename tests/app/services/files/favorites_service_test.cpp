/*
 * Runs FavoritesService over a real SettingsStore in a temporary folder and compares the list the
 * service shows, what is saved on disk, and how often a signal fires. A test first saves a
 * starting list through a store of its own, then opens a new store and service on the same file.
 * Disk is read back through yet another store, so a list held only in memory cannot pass for a
 * saved one.
 */
#include "app/services/files/favorites_service.h"

#include "app/core/store/settings_store.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

const QString kKey = FavoritesService::kKey;

// Counts a signal's emissions while it lives.
struct Count {
    int n = 0;
    // Kept so the destructor can cut the link: the slot captures this, and a later signal would
    // write into a dead counter. A copy's destructor would cut the original's link too.
    QMetaObject::Connection link;
    template <typename Sender, typename Signal> Count(Sender* sender, Signal signal) {
        link = QObject::connect(sender, signal, [this] { ++n; });
    }
    ~Count() { QObject::disconnect(link); }
    int count() const { return n; }
};

class FavoritesServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("parvolan/settings.json")); }

    // Favourites already on disk, as a previous run left them.
    void stored(const QStringList& paths) {
        SettingsStore before(path());
        // A failure here returns only from this helper; the test is marked failed but runs on.
        ASSERT_TRUE(await(before.setStringList(kKey, paths)));
    }
    QStringList onDisk() const { return SettingsStore(path()).getStringList(kKey).value_or(QStringList{QStringLiteral("<none>")}); }
};

TEST_F(FavoritesServiceTest, LoadsOnceInStoredOrderAndTogglesAtTheEnd) {
    stored({QStringLiteral("/h/b"), QStringLiteral("/h/a")});
    SettingsStore store(path());
    FavoritesService favorites(store);
    Count changed(&favorites, &FavoritesService::changed);
    EXPECT_TRUE(favorites.paths().isEmpty());
    await(favorites.load());
    EXPECT_EQ(favorites.paths(), (QStringList{QStringLiteral("/h/b"), QStringLiteral("/h/a")}));
    EXPECT_EQ(changed.count(), 1);

    // A second load reads nothing again: what the store holds now is not the user's set.
    ASSERT_TRUE(await(store.setStringList(kKey, {QStringLiteral("/elsewhere")})));
    await(favorites.load());
    EXPECT_EQ(favorites.paths(), (QStringList{QStringLiteral("/h/b"), QStringLiteral("/h/a")}));

    await(favorites.toggle(QStringLiteral("/h/c")));
    EXPECT_TRUE(favorites.contains(QStringLiteral("/h/c")));
    await(favorites.toggle(QStringLiteral("/h/b")));
    EXPECT_FALSE(favorites.contains(QStringLiteral("/h/b")));
    // The list went from b, a to b, a, c and then to a, c. Of the two added here, /h/a is already
    // in and keeps its place, so only /h/d is appended.
    await(favorites.addAll({QStringLiteral("/h/a"), QStringLiteral("/h/d")}));
    const QStringList expected{QStringLiteral("/h/a"), QStringLiteral("/h/c"), QStringLiteral("/h/d")};
    EXPECT_EQ(favorites.paths(), expected);
    // The save writes the service's whole list, so the /elsewhere entry put in the store above is
    // gone.
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(FavoritesServiceTest, AChangeBeforeAnyLoadBuildsOnTheStoredSet) {
    stored({QStringLiteral("/h/a")});
    SettingsStore store(path());
    FavoritesService favorites(store);
    // With no load before it, the change has to fetch the stored /h/a itself; saving only its own
    // list would wipe that entry.
    await(favorites.addAll({QStringLiteral("/h/b")}));
    EXPECT_EQ(onDisk(), (QStringList{QStringLiteral("/h/a"), QStringLiteral("/h/b")}));
}

TEST_F(FavoritesServiceTest, MovedRewritesTheItemAndWhatIsInsideItWritingOnlyWhenSomethingChanged) {
    // /h/AB begins with the letters of /h/A but is not inside it, so a plain prefix match would
    // turn it into /h/BB. For the same reason a move of /h/A/x/y must leave /h/A/x/y.txt alone.
    const QStringList before{QStringLiteral("/h/A"), QStringLiteral("/h/A/x/y.txt"), QStringLiteral("/h/C"),
                             QStringLiteral("/h/AB")};
    struct Case {
        QString from, to;
        QStringList after; // empty: nothing may be written
    };
    const Case cases[] = {
        {QStringLiteral("/h/A"), QStringLiteral("/h/B"),
         {QStringLiteral("/h/B"), QStringLiteral("/h/B/x/y.txt"), QStringLiteral("/h/C"), QStringLiteral("/h/AB")}},
        // Compared after normalising: a trailing slash or a "." step names the same folder.
        {QStringLiteral("/h/./A/"), QStringLiteral("/h/B"),
         {QStringLiteral("/h/B"), QStringLiteral("/h/B/x/y.txt"), QStringLiteral("/h/C"), QStringLiteral("/h/AB")}},
        {QStringLiteral("/h/A/x/y.txt"), QStringLiteral("/h/z.txt"),
         {QStringLiteral("/h/A"), QStringLiteral("/h/z.txt"), QStringLiteral("/h/C"), QStringLiteral("/h/AB")}},
        {QStringLiteral("/h/D"), QStringLiteral("/h/E"), {}},
        {QStringLiteral("/h/A/x/y"), QStringLiteral("/h/E"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + QStringLiteral(" -> ") + c.to).toStdString());
        stored(before);
        SettingsStore store(path());
        FavoritesService favorites(store);
        await(favorites.load());
        Count writes(&store, &SettingsStore::changed);
        await(favorites.moved(c.from, c.to));
        // One move means one write, even where two entries change, as with /h/A.
        EXPECT_EQ(writes.count(), c.after.isEmpty() ? 0 : 1);
        EXPECT_EQ(favorites.paths(), c.after.isEmpty() ? before : c.after);
        EXPECT_EQ(onDisk(), c.after.isEmpty() ? before : c.after);
    }
}

TEST_F(FavoritesServiceTest, AFailedSaveKeepsTheNewSetOnShowAndFailsTheChange) {
    stored({QStringLiteral("/a")});
    const QDir folder(dir.filePath(QStringLiteral("parvolan")));
    // The write loses its finished temporary file just before it would replace the old one.
    SettingsStore::Options options;
    options.beforeReplace = [&] {
        // The Hidden filter is needed because the temporary name starts with a dot.
        for (const QString& name : folder.entryList({QStringLiteral(".settings.json.tmp-*")}, QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(name));
    };
    SettingsStore store(path(), options);
    FavoritesService favorites(store);
    await(favorites.load());
    // Attached after the load, whose own signal would otherwise make the count 2.
    Count changed(&favorites, &FavoritesService::changed);
    try {
        await(favorites.toggle(QStringLiteral("/b")));
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const FavoritesException& e) {
        EXPECT_EQ(e.reason(), FavoritesException::Reason::notSaved);
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(favorites.paths(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    // Memory now holds /a and /b while the file still holds only /a, as the failed write left the
    // old file in place.
    EXPECT_EQ(onDisk(), QStringList{QStringLiteral("/a")});
}

} // namespace
