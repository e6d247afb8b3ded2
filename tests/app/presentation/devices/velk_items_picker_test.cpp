/*
 * Drives the item picker over a real temporary folder tree. Opening a folder or going up starts a
 * listing that ends later, so the tests take a step, wait for loading() to turn false and only
 * then read the entries. The picks are kept apart from the listing: they outlast a change of
 * folder and a failed opening, and picking a folder replaces the picks inside it. The last two
 * tests deal with timing, with two listings under way at once and with one that may outlive its
 * model.
 */
#include "app/presentation/devices/velk_items_picker.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::drainEvents;
using test::runUntil;

class VelkItemsPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is cleaned because tests compare the model's folder and picks with strings
        // built from root.
        root = QDir::cleanPath(dir.path());
        for (const char* folder : {"Docs/Sub", "Music", "Big", ".hidden"})
            QDir(root).mkpath(QString::fromLatin1(folder));
        for (const char* file : {"b.txt", "A.jpg", ".secret", "Docs/a.txt", "Docs/Sub/deep.txt", "Music/song.mp3"})
            touch(QString::fromLatin1(file));
    }
    void touch(const QString& relative) {
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Builds an absolute path and checks nothing on disk, so it also serves for names that do not
    // exist, such as "Missing".
    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // Opens the root and waits for its listing.
    void start(VelkItemsPickerModel& picker, const QStringList& picked = {}) {
        // The picks are set before the root, so they are already there when the first listing
        // arrives.
        picker.setPicked(picked);
        picker.setRoot(root);
        ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    }
    // Keeps the order of the entries, so comparing the result checks the sorting too.
    static QStringList names(const VelkItemsPickerModel& picker) {
        QStringList out;
        for (const QVariant& row : picker.entries())
            out << row.toMap().value(QStringLiteral("name")).toString();
        return out;
    }
    static QVariantMap row(const VelkItemsPickerModel& picker, const QString& name) {
        for (const QVariant& row : picker.entries()) {
            if (row.toMap().value(QStringLiteral("name")) == name)
                return row.toMap();
        }
        // A name that is not listed gives an empty map, in which every flag reads as false.
        return {};
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(VelkItemsPickerTest, TheRootListsFoldersFirstWithoutHiddenNamesAndNoUpRow) {
    VelkItemsPickerModel picker;
    start(picker);
    EXPECT_EQ(names(picker), (QStringList{"Big", "Docs", "Music", "A.jpg", "b.txt"}));
    EXPECT_TRUE(picker.atRoot());
    EXPECT_EQ(picker.placeText(), "Storage");
    EXPECT_EQ(picker.upText(), "");
    EXPECT_EQ(picker.shareText(), "Pick items");

    picker.open(at("Docs"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    // The root is called "Storage" wherever it is shown, never by the name of its folder on disk.
    EXPECT_EQ(picker.upText(), "Up to Storage");
    picker.open(at("Docs/Sub"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.placeText(), "Storage  \u203A  Docs  \u203A  Sub");
    EXPECT_EQ(picker.upText(), "Up to Docs");
    picker.up();
    // The direction is checked before the listing has ended, so up() must set it at once.
    EXPECT_FALSE(picker.forward());
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.folder(), at("Docs"));
    EXPECT_EQ(names(picker), (QStringList{"Sub", "a.txt"}));
    picker.up();
    picker.up(); // already at the root: stays
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.folder(), root);
}

TEST_F(VelkItemsPickerTest, PickingAFolderTakesInWhatWasPickedInsideIt) {
    VelkItemsPickerModel picker;
    // This pick lies outside the root and is never listed, yet it is kept and counted: with the
    // three toggled below it makes "Share 4 items".
    start(picker, {"/elsewhere/kept.txt"});
    picker.toggle(at("Docs/a.txt"));
    picker.toggle(at("Docs/Sub/deep.txt"));
    picker.toggle(at("b.txt"));
    EXPECT_EQ(picker.shareText(), "Share 4 items");
    // A sibling whose name merely starts with the folder's is not inside it.
    picker.toggle(at("Docsy"));

    picker.toggle(at("Docs"));
    // Five paths were picked before Docs. The two under "Docs/" drop out, the other three keep
    // their order and Docs is added at the end. Docsy stays because a path is inside only if the
    // folder's name is followed by a slash.
    EXPECT_EQ(picker.picked(), (QStringList{"/elsewhere/kept.txt", at("b.txt"), at("Docsy"), at("Docs")}));
    // Covered means that a folder above the path is picked. On also holds for what is picked
    // itself, so Docs is on but not covered.
    EXPECT_TRUE(picker.isCovered(at("Docs/a.txt")));
    EXPECT_TRUE(picker.isOn(at("Docs/Sub/deep.txt")));
    EXPECT_FALSE(picker.isCovered(at("Docs")));

    picker.open(at("Docs"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    const QVariantMap covered = row(picker, "a.txt");
    EXPECT_TRUE(covered.value("on").toBool());
    EXPECT_TRUE(covered.value("covered").toBool());

    // Unpicking the folder leaves its children plain: they are not restored.
    picker.toggle(at("Docs"));
    EXPECT_FALSE(picker.isOn(at("Docs/a.txt")));
    EXPECT_EQ(picker.picked(), (QStringList{"/elsewhere/kept.txt", at("b.txt"), at("Docsy")}));
    picker.toggle(at("b.txt"));
    picker.toggle(at("Docsy"));
    // Removing b.txt and Docsy leaves just the path outside the root, and the text switches to the
    // singular.
    EXPECT_EQ(picker.shareText(), "Share 1 item");
}

// Sending takes files only: a folder still opens, but neither its row nor a toggle ticks it.
TEST_F(VelkItemsPickerTest, AFilesOnlyPickerOpensFoldersButNeverTicksThem) {
    VelkItemsPickerModel shares;
    start(shares);
    EXPECT_TRUE(row(shares, "Docs").value("pickable").toBool());

    VelkItemsPickerModel files;
    // The mode is set before the first listing, so its rows already carry the right "pickable"
    // value.
    files.setFilesOnly(true);
    start(files);
    EXPECT_FALSE(row(files, "Docs").value("pickable").toBool());
    EXPECT_TRUE(row(files, "b.txt").value("pickable").toBool());
    files.toggle(at("Docs"));
    files.toggle(at("b.txt"));
    EXPECT_EQ(files.picked(), QStringList{at("b.txt")});
    // A path the listing does not show is not taken on trust either.
    files.toggle(at("Music"));
    files.toggle(QStringLiteral("/etc"));
    EXPECT_EQ(files.picked(), QStringList{at("b.txt")});

    files.open(at("Docs"));
    ASSERT_TRUE(runUntil([&] { return !files.loading(); }));
    EXPECT_FALSE(row(files, "Sub").value("pickable").toBool());
    files.toggle(at("Docs/Sub"));
    files.toggle(at("Docs/a.txt"));
    EXPECT_EQ(files.picked(), (QStringList{at("b.txt"), at("Docs/a.txt")}));
    // What is ticked can always be let go.
    files.toggle(at("b.txt"));
    // Docs is the open folder, so b.txt is not in the listing any more. The limits apply to adding
    // a pick, not to removing one.
    EXPECT_EQ(files.picked(), QStringList{at("Docs/a.txt")});
}

TEST_F(VelkItemsPickerTest, AFolderOutsideTheRootShowsTheServicesSentenceAndKeepsThePicks) {
    VelkItemsPickerModel picker;
    start(picker, {at("b.txt")});
    picker.open(QStringLiteral("/etc"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.error(), "This location is outside your storage");
    EXPECT_TRUE(picker.entries().isEmpty());
    EXPECT_EQ(picker.picked(), QStringList{at("b.txt")});

    // A missing folder inside the root must also give an error, but its wording is left open here.
    picker.open(at("Missing"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    EXPECT_FALSE(picker.error().isEmpty());
}

TEST_F(VelkItemsPickerTest, OnlyTheLastOpenedFolderIsShownWhateverListingEndsLast) {
    // The files are made before the picker starts, so that listing Big takes far longer than
    // listing Music with its single file.
    for (int i = 0; i < 3000; ++i)
        touch(QStringLiteral("Big/f%1").arg(i));
    VelkItemsPickerModel picker;
    start(picker);
    // The large listing, started first, usually ends after the small one.
    picker.open(at("Big"));
    picker.open(at("Music"));
    ASSERT_TRUE(runUntil([&] { return !picker.loading(); }));
    drainEvents();
    // loading() may turn false while the listing of Big is still running. The extra wait gives a
    // late result time to arrive, so that it would show up in the checks below if it replaced
    // Music.
    QTest::qWait(300);
    EXPECT_EQ(picker.folder(), at("Music"));
    EXPECT_EQ(names(picker), QStringList{"song.mp3"});
}

TEST_F(VelkItemsPickerTest, AListingThatArrivesAfterThePickerIsGoneIsDropped) {
    // Held by pointer so that it can be destroyed right after setRoot(), without waiting for the
    // listing that call began.
    auto picker = std::make_unique<VelkItemsPickerModel>();
    picker->setRoot(root);
    picker.reset();
    // A late result written into the freed model shows under the sanitizer build.
    drainEvents();
    QTest::qWait(100);
}

} // namespace
} // namespace parvolan
