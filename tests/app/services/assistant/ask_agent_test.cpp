// The agent over a real folder and a search that answers what each test sets: replies in the
// request's language, what a request finds, the change it proposes and what it refuses.
#include "tests/app/services/assistant/assistant_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace parvolan;
using parvolan::test::await;

namespace {

using AskAgentTest = test::AssistantTest;

// Runs with no selection and an answer left empty, so every reply here comes from the words of the
// request alone. The roman flag says whether the turn was read as Roman Urdu, and it decides the
// language of the reply. None of the rows may carry a change, not even those that ask for a
// delete, a move or a rename.
TEST_F(AskAgentTest, RequestsAnsweredBySentenceAlone) {
    struct Case {
        const char* request;
        const char* reply;
        bool roman;
    };
    const Case cases[] = {
        {"photos on my macbook", "Open mac first: Ask then looks on that device.", false},
        {"delete old photos forever", "That is not something I do. I can find, open, move, copy, rename and delete files.", false},
        {"send the invoice to my phone", "Pick the files and use Send: your connected devices are there.", false},
        {"invoice bhej do", "Bhejne ke liye file chuno aur Send dabao: wahan jude hue devices hain.", true},
        {"kal ki photos dikhao", "Kuch nahi mila.", true},
        {"what do I have about taxes", "Kuch nahi mila.", true}, // "do" is a Roman Urdu word too
        {"find the tax letter", "Nothing found.", false},
        {"move the tax letter", "No files like that.", false},
        {"rename this", "Which file? Pick it first, or say its name.", false},
        {"wapas lao", "Trash mein aisi koi file nahi.", true},
    };
    // ask() builds a new agent for each row, so no row can lean on what an earlier one left
    // behind. The request is streamed into each expectation because the line number alone would
    // not tell which row failed.
    for (const Case& c : cases) {
        const AskTurn turn = ask(QString::fromUtf8(c.request));
        EXPECT_EQ(turn.text, QString::fromUtf8(c.reply)) << c.request;
        EXPECT_EQ(turn.roman, c.roman) << c.request;
        EXPECT_FALSE(turn.change) << c.request;
    }
}

// Reading a request yields a proposal only; the files move when apply() is called on the change,
// which this test never does.
TEST_F(AskAgentTest, MovingTheSelectedPhotosToDownloadsIsProposedAndNothingMovesYet) {
    write("Pictures/a.jpg");
    write("Pictures/b.png");
    write("Pictures/c.jpg");
    QDir().mkpath(at("Downloads"));
    // vanished.jpg is selected but never written. The agent drops it, so four selected paths
    // become three in the question, in the change and in the hits.
    const QStringList selected{at("Pictures/a.jpg"), at("Pictures/b.png"), at("Pictures/c.jpg"), at("Pictures/vanished.jpg")};
    const AskTurn turn = ask("move these to downloads", selected, at("Pictures"));
    ASSERT_TRUE(turn.change);
    EXPECT_EQ(turn.text, "Move 3 photos to Downloads?");
    // Compares with the first three selected paths, so the order of the selection has to survive
    // the dropping of the missing one.
    EXPECT_EQ(turn.change->fields().paths, selected.mid(0, 3));
    EXPECT_EQ(turn.change->fields().folder, at("Downloads"));
    EXPECT_EQ(turn.hits.size(), 3);
    // All three are still in Pictures after the request was read, which shows that the proposal
    // touched nothing on disk.
    EXPECT_TRUE(exists("Pictures/a.jpg") && exists("Pictures/b.png") && exists("Pictures/c.jpg"));

    // The same selection asked in Roman Urdu: both the question and the label of the button follow
    // the language of the request, while the place keeps its name Downloads.
    const AskTurn urdu = ask("inko downloads mein daal do", selected, at("Pictures"));
    ASSERT_TRUE(urdu.change);
    EXPECT_EQ(urdu.text, "3 photos Downloads mein move karun?");
    EXPECT_EQ(urdu.change->verb(), "Move karo");

    // Neither the places of the fixture nor the folders in the root hold a "music", so the reply
    // names the missing folder and no change is made. The target is not created on the way.
    const AskTurn nowhere = ask("move these to music", selected);
    EXPECT_EQ(nowhere.text, "There is no folder called \"music\".");
    EXPECT_FALSE(nowhere.change);
}

// A selection is taken only as far as it lies under the storage root. Both paths here lead to the
// same real file outside of it.
TEST_F(AskAgentTest, SelectedPathsOutsideTheStorageAreNotTaken) {
    // Made directly in the sandbox root, while the storage root lies two levels down. With S for
    // the sandbox root, S/home/ask-ab/../../outside-cd/secret.txt comes out at
    // S/outside-cd/secret.txt.
    QTemporaryDir outside(test::sandboxRoot() + QStringLiteral("/outside-XXXXXX"));
    ASSERT_TRUE(outside.isValid());
    QFile file(outside.path() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The second path begins with the root as text and leaves it only through its dots, so
    // comparing the raw beginnings of the two paths would let it through.
    const AskTurn turn = ask("delete these", {file.fileName(), root + QStringLiteral("/../../") +
                                                                   QFileInfo(outside.path()).fileName() + "/secret.txt"});
    // With both paths dropped the request counts as one with nothing picked, and gets the same
    // reply as "rename this" without a selection.
    EXPECT_EQ(turn.text, "Which file? Pick it first, or say its name.");
    EXPECT_FALSE(turn.change);
}

// One count above the limit and one just below it. The hits are returned in both cases, so the
// user still sees what was found when the change is refused.
TEST_F(AskAgentTest, AChangeOfFiveHundredFilesOrMoreIsRefused) {
    for (int n : {600, 499}) {
        // The answer is a member that outlives the loop pass. Without this reset the second pass
        // would hold 600 + 499 = 1099 hits and be refused as well.
        answer = {};
        for (int i = 0; i < n; ++i)
            answer.inside << hit(at(QStringLiteral("bills/invoice%1.pdf").arg(i)), ContentSource::text);
        const AskTurn turn = ask("delete invoice files");
        // Only the subject reaches the search: "delete" is taken as the action and "files" as a
        // filler, and neither is looked up.
        EXPECT_EQ(searched, "invoice");
        EXPECT_EQ(turn.hits.size(), n);
        if (n >= 500) {
            EXPECT_EQ(turn.text, "That is too many files; I change up to 500 at once.");
            EXPECT_FALSE(turn.change);
        } else {
            ASSERT_TRUE(turn.change);
            EXPECT_EQ(turn.text, "Move 499 PDFs to the Trash?");
        }
    }
}

TEST_F(AskAgentTest, ARenameWithoutAnExtensionKeepsTheOldOne) {
    // Both names match "report", but a rename needs a single file. The agent settles on
    // report.pdf, and the one hit checked below shows that the other is left out of the turn.
    answer.names = {hit(at("report.pdf")), hit(at("report-old.pdf"))};
    const AskTurn turn = ask("rename report to final");
    ASSERT_TRUE(turn.change);
    // The request says "final" with no extension, so the one of report.pdf is added and the result
    // is final.pdf.
    EXPECT_EQ(turn.change->fields().name, "final.pdf");
    EXPECT_EQ(turn.text, "Rename report.pdf to \"final.pdf\"?");
    EXPECT_EQ(turn.hits.size(), 1);
}

// The same two files are asked for three times. Whether the reply quotes a passage or counts files
// depends on the request being worded as a question.
TEST_F(AskAgentTest, AQuestionQuotesTheFirstPassageAndMayBeAnswered) {
    answer.names = {hit(at("contract.docx"))};
    // The snippet carries control characters around the matched word, a run of blanks and a line
    // break. The quote drops the marks and folds each run of white space into one space, which
    // gives "the notice period is two months…".
    ContentHit passage = hit(at("lease.pdf"), ContentSource::page, QStringLiteral("the \x01notice\x02   period is\n two months…"));
    passage.page = 3;
    answer.inside = {passage};
    const AskTurn question = ask("what is the notice period in the contract?");
    EXPECT_EQ(question.text, "lease.pdf, page 3 says: \"the notice period is two months…\"");
    EXPECT_TRUE(question.answerable);
    ASSERT_EQ(question.hits.size(), 2);
    // The file that is quoted comes first, ahead of contract.docx, which matched by name only, so
    // the top hit is the source of the quote.
    EXPECT_EQ(question.hits.first().path, at("lease.pdf"));

    // The same subject without a question form gives a plain count, and the turn is not marked as
    // answerable.
    const AskTurn listing = ask("notice period contract");
    EXPECT_EQ(listing.text, "Found 2 files.");
    EXPECT_FALSE(listing.answerable);

    const AskTurn urdu = ask("contract mein notice period kya hai");
    EXPECT_EQ(urdu.text, "lease.pdf, page 3 mein likha hai: \"the notice period is two months…\"");
}

// The answer of the search is empty here, so the two hits can only come from the listing of the
// folder itself. The hidden file and the subfolder are left out of it.
TEST_F(AskAgentTest, NamingOnlyDownloadsListsItsFilesNewestFirst) {
    // The ages are set through the modification time, three days against one, so the expected
    // order does not hang on how fast the files were written.
    write("Downloads/old.zip", "o", 3);
    write("Downloads/new.pdf", "n", 1);
    write("Downloads/.hidden", "h");
    QDir().mkpath(at("Downloads/Parvolan"));
    const AskTurn turn = ask("downloads");
    EXPECT_EQ(searchedWithin, QStringList{at("Downloads")});
    ASSERT_EQ(turn.hits.size(), 2);
    EXPECT_EQ(turn.hits[0].path, at("Downloads/new.pdf"));
    EXPECT_EQ(turn.hits[1].path, at("Downloads/old.zip"));
    EXPECT_EQ(turn.text, "Found 2 files.");
}

TEST_F(AskAgentTest, AnOpenRequestOpensItsFirstHit) {
    answer.names = {hit(at("holiday.mp4"))};
    // Both requests find the same file; the verb "open" alone makes the turn open it.
    EXPECT_TRUE(ask("open holiday video").opensFirst());
    EXPECT_FALSE(ask("find holiday video").opensFirst());
}

TEST_F(AskAgentTest, PuttingBackTakesTheNewestUnlessTheRequestNamesWordsOrATime) {
    EXPECT_EQ(ask("undo").text, "Nothing like that in the Trash.");
    // Items of the own trash as its records keep them: the id is the deletion time.
    const QDateTime now = QDateTime::currentDateTime();
    // The file's bytes are its own name, so reading it after the restore proves which item came
    // back and not just that something did.
    const auto trashed = [&](const QString& name, const QDateTime& when) {
        const QString id = QString::number(when.toMSecsSinceEpoch());
        write(".ParvolanTrash/" + id + "-" + name, name.toUtf8());
        write(".ParvolanTrash/.records/" + id + ".json",
              QJsonDocument(QJsonObject{{"target", at(".ParvolanTrash/" + id + "-" + name)}, {"source", at(name)}}).toJson());
    };
    trashed("report old.txt", now.addDays(-10));
    trashed("report.txt", now.addSecs(-60));
    trashed("photo.jpg", now.addSecs(-30));

    // With neither words nor a time, the item with the latest deletion wins: photo.jpg, 30 seconds
    // old, ahead of report.txt at 60 seconds.
    const AskTurn newest = ask("undo");
    ASSERT_TRUE(newest.change);
    EXPECT_EQ(newest.text, "Put back photo.jpg?");
    // There are no hits to show although there is a change, since the item is still in the Trash.
    EXPECT_TRUE(newest.hits.isEmpty());

    const AskTurn named = ask("restore report");
    ASSERT_TRUE(named.change);
    // Both reports match the word and photo.jpg does not. They come newest first: one minute old,
    // then ten days old.
    EXPECT_EQ(named.change->fields().names, (QStringList{"report.txt", "report old.txt"}));
    EXPECT_EQ(named.text, "Put back 2 documents?");

    const AskTurn today = ask("restore report from today");
    ASSERT_TRUE(today.change);
    // The time narrows the word match further: the report deleted ten days ago drops out.
    EXPECT_EQ(today.change->fields().names, QStringList{"report.txt"});

    // The proposal is carried out on the real folder here, and the file returns to the source path
    // kept in its record. A restore offers no undo of its own.
    const AskDone done = await(today.change->apply());
    EXPECT_EQ(done.text, "Put back.");
    EXPECT_FALSE(done.undo);
    EXPECT_EQ(read("report.txt"), "report.txt");
}

TEST_F(AskAgentTest, MakingAFolderOrANoteIsProposedWhereTheRequestSays) {
    QDir().mkpath(at("Projects"));
    const AskTurn folder = ask("make a folder called Trips in projects");
    ASSERT_TRUE(folder.change);
    // The new name is proposed in lower case, while the target folder is shown as it is spelled on
    // disk.
    EXPECT_EQ(folder.text, "Make a folder \"trips\" in Projects?");
    EXPECT_EQ(folder.change->fields().folder, at("Projects"));

    // The words after "likho" become the content. No name and no folder are given, so the name
    // falls back to Note.txt and the place to the storage root, which the question calls "your
    // storage".
    const AskTurn note = ask("note banao likho buy milk");
    ASSERT_TRUE(note.change);
    EXPECT_EQ(note.change->fields().name, "Note.txt");
    EXPECT_EQ(note.change->fields().content, "buy milk");
    EXPECT_EQ(note.text, "your storage mein \"Note.txt\" file banaun?");
    EXPECT_FALSE(exists("Note.txt"));
}

// Both refusals happen before the search is reached. The fixture fills searched whenever the
// search runs, so its staying empty is the proof.
TEST_F(AskAgentTest, ARequestTooLongOrWithControlCharactersIsRefusedUnread) {
    answer.names = {hit(at("a.txt"))};
    const AskTurn longOne = ask(QString(100'000, QLatin1Char('a')));
    EXPECT_EQ(longOne.text, "That is too long for me. Ask in a few words.");
    EXPECT_TRUE(longOne.hits.isEmpty());
    EXPECT_TRUE(searched.isEmpty());
    // The turn keeps only the first requestLimit characters of the request, so an enormous paste
    // is not carried along with the reply.
    EXPECT_EQ(longOne.asked.size(), AskAgent::requestLimit);

    // The first literal is split because a hex escape takes in every hex digit that follows:
    // "\x01a" would be one character, 0x1a. The last text holds U+0085, which shows that control
    // characters above the ASCII range are refused too.
    for (const QString& text : {QStringLiteral("find \x01" "a\x02"), QStringLiteral("delete\x1b[2J all"), QStringLiteral("a\u0085b")}) {
        const AskTurn turn = ask(text);
        EXPECT_EQ(turn.text, "That has characters I cannot read. Type it again.");
        EXPECT_FALSE(turn.change);
    }
    EXPECT_TRUE(searched.isEmpty());
    // Blanks and line breaks of a pasted line are no control characters to refuse.
    EXPECT_EQ(ask("find\tnotes\n").text, "Found a.txt.");
}

} // namespace
