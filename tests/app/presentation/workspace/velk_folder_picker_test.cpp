/*
 * Drives the folder picker over a real directory tree in a temporary folder and checks what it
 * lists, which words it shows and which folders it refuses. The fixture builds a root and a picker
 * for each test; begin() hands the picker its root, source and start before starting it, go()
 * moves it on, and both wait in settle() because a listing arrives through the event loop. Tests
 * make their folders before begin(), so the first listing already holds them. Refusals are read
 * from the picker's own state, from the disk, or from the toasts of the shared test services.
 */
#include "app/presentation/workspace/velk_folder_picker.h"

#include "app/core/fs/paths.h"
#include "app/presentation/kit/velk_toasts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

struct FolderPickerTest : ::testing::Test {
    test::TestServices services;
    QTemporaryDir dir;
    // Declared after dir, whose path the initialiser reads. It is normalised because the tests
    // compare the picker's paths with root and at() as plain strings.
    QString root = paths::normalisedAbsolute(dir.filePath(QStringLiteral("root")));
    VelkFolderPicker picker;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(root));
        services.toasts.setHasLayer(true); // toasts show only where a window draws them
    }
    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // mkpath makes missing parents too, so "Pictures/Holiday" also yields Pictures. A failed
    // ASSERT here leaves the helper, not the test that called it.
    void folders(std::initializer_list<const char*> names) {
        for (const char* name : names)
            ASSERT_TRUE(QDir().mkpath(at(QString::fromUtf8(name))));
    }
    // Waiting for loading to end is not enough: a picker that has not reached its first folder may
    // not be loading either, so an empty folder counts as unsettled.
    void settle() { ASSERT_TRUE(test::runUntil([this] { return !picker.folder().isEmpty() && !picker.loading(); })); }
    void begin(const QString& source = {}, const QString& start = {}) {
        picker.setRoot(root);
        picker.setSource(source);
        picker.setStart(start);
        picker.begin();
        settle();
    }
    void go(const QString& path) {
        picker.go(path, true);
        settle();
    }
    // Reads one key from each row in listing order, so comparisons check the order too. A row
    // without the key gives an empty string and shows up as a mismatch.
    QStringList names(const QVariantList& rows, const char* key = "name") const {
        QStringList values;
        for (const QVariant& row : rows)
            values.append(row.toMap().value(QString::fromLatin1(key)).toString());
        return values;
    }
};

} // namespace

TEST_F(FolderPickerTest, StartsInsideTheRootAtTheNearestFolderThatIsThere) {
    folders({"Documents/Work"});
    ASSERT_TRUE(QFile(at("Documents/notes.txt")).open(QIODevice::WriteOnly));
    // A path inside the root climbs to the nearest existing directory: Gone/Deeper falls back to
    // Documents, and a file gives its parent. Anything outside gives the root itself. The "-twin"
    // row begins with the root's text without lying below it, so a bare prefix comparison would
    // fail there.
    const struct {
        QString path;
        QString start;
    } cases[] = {
        {QString(), root},
        {at("Documents/Work"), at("Documents/Work")},
        {at("Documents/Gone/Deeper"), at("Documents")},
        {at("Documents/notes.txt"), at("Documents")},
        {at("../elsewhere"), root},
        {QStringLiteral("/"), root},
        {root + QStringLiteral("-twin/x"), root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(VelkFolderPicker::startIn(root, c.path), c.start);
    }
    // With a source, its own folder comes first.
    begin(at("Documents/Work/report.pdf"), at("Documents"));
    // report.pdf is never created. Its folder exists, which is enough for it to win over the start
    // folder, Documents.
    EXPECT_EQ(picker.folder(), at("Documents/Work"));
}

TEST_F(FolderPickerTest, ListsFoldersByNameWithQuickPlacesOnlyAtTheRoot) {
    // The mixed case matters: an order by character code would put DOWNLOAD and Zeta before alpha.
    folders({"Music", "movies", "Zeta", "DOWNLOAD", "alpha", "Pictures/Holiday", "Documents"});
    // A plain file must stay out of both the list and the count of seven.
    ASSERT_TRUE(QFile(at("loose.txt")).open(QIODevice::WriteOnly));
    begin();
    EXPECT_EQ(names(picker.folders()), (QStringList{"alpha", "Documents", "DOWNLOAD", "movies", "Music", "Pictures", "Zeta"}));
    // The table's order, any letter case.
    EXPECT_EQ(names(picker.places()), (QStringList{"DOWNLOAD", "Documents", "Pictures", "Music", "movies"}));
    EXPECT_EQ(picker.countText(), "7 folders");
    EXPECT_EQ(names(picker.crumbs(), "label"), QStringList{"Storage"});

    go(at("Pictures"));
    EXPECT_TRUE(picker.places().isEmpty());
    EXPECT_EQ(picker.countText(), "1 folder");
    EXPECT_EQ(names(picker.crumbs(), "label"), (QStringList{"Storage", "Pictures"}));
    EXPECT_EQ(picker.look().value("icon").toString().isEmpty(), false); // the pictures place's art

    go(at("Pictures/Holiday"));
    EXPECT_TRUE(picker.folders().isEmpty());
    EXPECT_EQ(names(picker.crumbs(), "path"), (QStringList{root, at("Pictures"), at("Pictures/Holiday")}));
    // Holiday matches no quick place, so unlike Pictures it has no icon.
    EXPECT_TRUE(picker.look().value("icon").toString().isEmpty());
}

TEST_F(FolderPickerTest, WordsFollowTheActionAndTheSource) {
    folders({"Inbox"});
    picker.setAction(QStringLiteral("Save here"));
    begin();
    // The action's text reaches the primary label and the empty folder's line, while the heading
    // stays "Copy to" as long as the picker is not set to move.
    EXPECT_EQ(picker.heading(), "Copy to");
    EXPECT_EQ(picker.subtitle(), "Choose a folder");
    EXPECT_EQ(picker.primaryLabel(), "Save to Storage");
    go(at("Inbox"));
    EXPECT_EQ(picker.emptyBody(), "Save here, or make a new one.");

    VelkFolderPicker moving;
    moving.setRoot(root);
    moving.setSource(at("Inbox/report.pdf"));
    moving.setMove(true);
    moving.begin();
    // settle() watches the fixture's picker, so this second one needs its own wait. With no start
    // given it opens in Inbox, the source's folder, where a move would change nothing and choosing
    // is therefore off.
    ASSERT_TRUE(test::runUntil([&] { return !moving.folder().isEmpty() && !moving.loading(); }));
    EXPECT_EQ(moving.heading(), "Move to");
    EXPECT_EQ(moving.subtitle(), "report.pdf");
    EXPECT_EQ(moving.primaryLabel(), "Already here");
    EXPECT_FALSE(moving.canChoose());
    moving.go(root, false);
    ASSERT_TRUE(test::runUntil([&] { return !moving.loading(); }));
    EXPECT_EQ(moving.primaryLabel(), "Move to Storage");
    EXPECT_TRUE(moving.canChoose());
}

TEST_F(FolderPickerTest, AFolderOutOfReachIsRefusedAndALateListingIsDropped) {
    folders({"Fine/Inner", "Other"});
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("outside/Secret"))));
    // The link's own path lies below the root and only its target is outside, so the refusal has
    // to come from resolving it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), at("Escape")));
    begin();

    go(at("Escape"));
    EXPECT_FALSE(picker.error().isEmpty());
    EXPECT_FALSE(picker.canChoose());
    EXPECT_TRUE(picker.folders().isEmpty());
    picker.newFolder(QStringLiteral("Sneaky")); // nothing is made while the error shows
    // A refused request gives no signal to wait for, so pending events are run before checking
    // that nothing was made in the link's target.
    test::drainEvents();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("outside/Sneaky"))));
    // A path outside the root is not even opened.
    picker.go(dir.filePath(QStringLiteral("outside")), true);
    EXPECT_EQ(picker.folder(), at("Escape"));

    // Two steps in a row: only the second one's listing lands.
    picker.go(at("Fine"), true);
    // Fine holds Inner and Other is empty, so a late listing of Fine would show as a folder in the
    // list. The error left by Escape must be gone as well.
    picker.go(at("Other"), true);
    settle();
    test::drainEvents();
    EXPECT_EQ(picker.folder(), at("Other"));
    EXPECT_TRUE(picker.folders().isEmpty());
    EXPECT_TRUE(picker.error().isEmpty());
}

TEST_F(FolderPickerTest, MakesAFolderAndOpensItOrSaysWhyNot) {
    folders({"Taken"});
    begin();
    picker.newFolder(QStringLiteral("  Fresh "));
    ASSERT_TRUE(test::runUntil([this] { return picker.folder() == at("Fresh") && !picker.loading(); }));
    EXPECT_TRUE(QFileInfo(at("Fresh")).isDir());

    const struct {
        const char* name;
        const char* toast;
    } failures[] = {
        {"a/b", "Use a name without slashes or control characters"},
        {"..", "Use a name without slashes or control characters"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Both rows expect the same words, so the message alone could not tell a new toast from
        // the previous one; the changed serial does.
        const int before = services.toasts.serial();
        picker.newFolder(QString::fromUtf8(c.name));
        ASSERT_TRUE(test::runUntil([&] { return services.toasts.serial() != before; }));
        EXPECT_EQ(services.toasts.message(), QString::fromUtf8(c.toast));
        EXPECT_EQ(services.toasts.tone(), VelkToasts::Tone::Danger);
        EXPECT_EQ(picker.folder(), at("Fresh"));
    }
    // Back to the root first, because Taken exists there; inside Fresh the name would be free.
    picker.go(root, false);
    settle();
    const int before = services.toasts.serial();
    picker.newFolder(QStringLiteral("Taken"));
    ASSERT_TRUE(test::runUntil([&] { return services.toasts.serial() != before; }));
    EXPECT_EQ(services.toasts.message(), "An item with this name already exists");
    EXPECT_EQ(picker.folder(), root);
}
