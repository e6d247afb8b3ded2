// Changes the assistant proposes, applied on a real folder: items change one after another, a
// failing one is named and the others still change, and undo (the card's, or the window's
// through the same history) puts every file back once.
#include "app/services/assistant/ask_change.h"
#include "tests/app/services/assistant/assistant_fixture.h"

#include <stdexcept>

using namespace parvolan;
using parvolan::test::await;

namespace {

class AskChangeTest : public test::AssistantTest {
protected:
    // Builds the change on the fixture's file service and its history, the same history the
    // window's Undo reads. The change gets a plain pointer to it, so it has to be done before
    // TearDown resets the history.
    AskChange change(AskChange::Fields fields) { return AskChange(std::move(fields), files, history.get()); }
};

TEST_F(AskChangeTest, MovingThreeWhenOneCannotMoveReportsItAndUndoBringsTheTwoBack) {
    write("a.jpg", "A");
    write("b.jpg", "B");
    QDir().mkpath(at("Downloads"));
    // The question counts the paths it was given and does not look at the disk, so it says three
    // although gone.jpg was never written. The result below counts what really moved.
    AskChange move = change({AskAction::move, {at("a.jpg"), at("gone.jpg"), at("b.jpg")}, at("Downloads"), "Downloads"});
    EXPECT_EQ(move.question(), "Move 3 photos to Downloads?");
    EXPECT_EQ(move.verb(), "Move");

    const AskDone done = await(move.apply());
    // The failure in the middle of the list does not stop the run: b.jpg comes after gone.jpg and
    // still moves.
    EXPECT_EQ(done.text, "Moved 2 photos to Downloads. gone.jpg could not be done.");
    EXPECT_EQ(done.failed, QStringList{"gone.jpg"});
    EXPECT_EQ(read("Downloads/a.jpg"), "A");
    EXPECT_EQ(read("Downloads/b.jpg"), "B");
    // The two moves are one entry in the history, under the label of the action.
    EXPECT_EQ(history->nextLabel(), "Move");
    ASSERT_TRUE(done.undo);

    // The undo of the card reverses both moves, and takes the entry out of the shared history with
    // them.
    await(done.undo());
    EXPECT_EQ(read("a.jpg"), "A");
    EXPECT_EQ(read("b.jpg"), "B");
    EXPECT_FALSE(exists("Downloads/a.jpg") || exists("Downloads/b.jpg"));
    // The window's Undo finds nothing left of it to reverse a second time.
    EXPECT_EQ(history->nextLabel(), "");
}

// The card's undo and the window's undo share one entry, so whichever comes second must find it
// used up.
TEST_F(AskChangeTest, TheWindowsUndoReversesItTooAndTheCardsUndoThenTouchesNothing) {
    write("report.pdf", "R");
    AskChange rename = change({.action = AskAction::rename, .paths = {at("report.pdf")}, .name = "final.pdf"});
    EXPECT_EQ(rename.question(), "Rename report.pdf to \"final.pdf\"?");
    const AskDone done = await(rename.apply());
    EXPECT_EQ(done.text, "Renamed.");
    EXPECT_EQ(read("final.pdf"), "R");

    ASSERT_TRUE(await(history->undoLast()));
    EXPECT_EQ(read("report.pdf"), "R");
    // A new file now stands where the renamed one was. If the card's undo still ran, it would
    // rename this one over or next to report.pdf, so its content is checked afterwards.
    write("final.pdf", "someone else's");
    await(done.undo());
    EXPECT_EQ(read("final.pdf"), "someone else's");
    EXPECT_EQ(read("report.pdf"), "R");
}

TEST_F(AskChangeTest, ACopyInItsOwnFolderGetsAFreeNameAndUndoTrashesTheCopy) {
    write("Pictures/cat.jpg", "C");
    // The empty braces skip the fields in between so that the last value, true, reaches the flag
    // for Roman Urdu. The question and the verb below are worded by it.
    AskChange copy = change({AskAction::copy, {at("Pictures/cat.jpg")}, at("Pictures"), "Pictures", {}, {}, {}, true});
    EXPECT_EQ(copy.question(), "cat.jpg ki copy Pictures mein banaun?");
    EXPECT_EQ(copy.verb(), "Copy karo");
    const AskDone done = await(copy.apply());
    EXPECT_EQ(done.text, "cat.jpg Pictures mein copy ho gayin.");
    // The target folder already holds cat.jpg, the source itself, so the copy becomes "cat
    // copy.jpg" and the source is not overwritten.
    EXPECT_EQ(read("Pictures/cat copy.jpg"), "C");
    // Undoing a copy takes away the new file alone; the source has to stay as it was.
    await(done.undo());
    EXPECT_FALSE(exists("Pictures/cat copy.jpg"));
    EXPECT_EQ(read("Pictures/cat.jpg"), "C");
}

TEST_F(AskChangeTest, TrashThenUndoPutsTheFilesBack) {
    write("old1.txt", "1");
    write("old2.txt", "2");
    // A trash needs no folder or label, just the paths. Undo must bring back both files under
    // their old names with their old bytes.
    AskChange trash = change({AskAction::trash, {at("old1.txt"), at("old2.txt")}});
    EXPECT_EQ(trash.question(), "Move 2 documents to the Trash?");
    EXPECT_EQ(trash.verb(), "Delete");
    const AskDone done = await(trash.apply());
    EXPECT_EQ(done.text, "Moved 2 documents to the Trash.");
    EXPECT_FALSE(exists("old1.txt") || exists("old2.txt"));
    await(done.undo());
    EXPECT_EQ(read("old1.txt"), "1");
    EXPECT_EQ(read("old2.txt"), "2");
}

// Making a file never replaces one that is there, and a change object can be applied one time
// only.
TEST_F(AskChangeTest, MakingWhatExistsFailsWithoutUndoAndAChangeAppliesOnce) {
    write("Note.txt", "mine");
    AskChange make = change({.action = AskAction::createTextFile, .folder = root, .label = "your storage",
                             .name = "Note.txt", .content = "buy milk"});
    EXPECT_EQ(make.question(), "Make the file \"Note.txt\" in your storage?");
    const AskDone done = await(make.apply());
    EXPECT_EQ(done.text, "Made \"Note.txt\". Note.txt could not be done.");
    // Nothing was made, so there is nothing to reverse. An undo offered here would put the user's
    // own Note.txt at risk.
    EXPECT_FALSE(done.undo);
    EXPECT_EQ(read("Note.txt"), "mine");
    // A second apply() throws even though the first one failed, so a retry needs a new change. The
    // exception comes out through await.
    EXPECT_THROW(await(make.apply()), std::logic_error);

    AskChange folder = change({.action = AskAction::createFolder, .folder = root, .label = "your storage", .name = "Trips"});
    const AskDone made = await(folder.apply());
    EXPECT_EQ(made.text, "Made the folder \"Trips\".");
    EXPECT_TRUE(QFileInfo(at("Trips")).isDir());
    // Undoing a made folder removes it again; it is still empty at this point.
    await(made.undo());
    EXPECT_FALSE(exists("Trips"));

    // A search changes no files, so apply() treats it as a misuse by the caller and throws instead
    // of reporting a failed item.
    AskChange nothing = change({.action = AskAction::search});
    EXPECT_THROW(await(nothing.apply()), std::logic_error);
}

// The change checks the paths itself and does not count on the agent having filtered them. Both
// the source and the target of a move have to lie in the storage.
TEST_F(AskChangeTest, PathsOutsideTheStorageAreRefusedAndLeftAlone) {
    QTemporaryDir outside(test::sandboxRoot() + QStringLiteral("/outside-XXXXXX"));
    ASSERT_TRUE(outside.isValid());
    const QString theirs = outside.path() + QStringLiteral("/theirs.txt");
    QFile file(theirs);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("T");
    file.close();
    QDir().mkpath(at("Downloads"));
    // By its own path and by a path that climbs out of the root.
    const QString climbing = root + QStringLiteral("/../../") + QFileInfo(outside.path()).fileName() + "/theirs.txt";
    // Makes sure the climbing path really reaches the file. Otherwise the refusal below could be
    // mistaken for a plain missing file.
    ASSERT_TRUE(QFileInfo::exists(climbing));
    for (const QString& path : {theirs, climbing}) {
        AskChange move = change({AskAction::move, {path}, at("Downloads"), "Downloads"});
        const AskDone done = await(move.apply());
        EXPECT_EQ(done.failed, QStringList{"theirs.txt"});
        EXPECT_FALSE(done.undo);
    }
    // The other direction: a folder of the storage may not be moved to a target outside of it.
    AskChange out = change({AskAction::move, {at("Downloads")}, outside.path(), "elsewhere"});
    EXPECT_EQ(await(out.apply()).failed, QStringList{"Downloads"});
    EXPECT_TRUE(QFileInfo(at("Downloads")).isDir());
    QFile kept(theirs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "T");
    // Refused moves leave no entry behind, so the window's Undo has nothing to offer.
    EXPECT_EQ(history->nextLabel(), "");
}

TEST_F(AskChangeTest, ARestoreHasNoUndoAndNamesTheItemThatCouldNotComeBack) {
    write("a.txt", "A");
    const QVariantList empty = await(files.trashItems());
    // For a restore the paths hold the ids of items in the Trash, not file paths, and names holds
    // what the sentences call them.
    AskChange restore = change({.action = AskAction::restore, .paths = {"123"}, .names = {"a.txt"}});
    EXPECT_EQ(restore.question(), "Put back a.txt?");
    EXPECT_EQ(restore.verb(), "Put back");
    const AskDone done = await(restore.apply());
    EXPECT_EQ(done.text, "Put back. a.txt could not be done.");
    EXPECT_FALSE(done.undo);
    // The Trash was listed before the restore and held nothing, so the id 123 could not match an
    // item and the failure is the expected one.
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
