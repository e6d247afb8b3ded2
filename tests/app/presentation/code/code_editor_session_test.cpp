/*
 * Drives an editor session from load to save on real files in temporary folders, and checks that
 * neither another program's change nor a sudden end of this one loses text. An edit makes the
 * session dirty and leads to a draft in a separate folder; a later session on the same file loads
 * the file, then offers that draft. Saving reports a conflict when the file is no longer the one
 * the text was based on, and overwrites it only when called with true. The static helpers for
 * indent, formatting and line numbers are checked from tables, without a session.
 */
#include "app/presentation/code/code_editor_session.h"

#include "app/presentation/code/text_doc_store.h"
#include "tests/support/test_files.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace parvolan;

namespace {

class CodeEditorSessionTest : public ::testing::Test {
protected:
    // Returns only after the load has finished, so a test can look at the text, the banner or the
    // load error straight away. A failed load still returns a session.
    std::unique_ptr<CodeEditorSession> open(bool offerDraft = true) {
        auto session = std::make_unique<CodeEditorSession>(m_file, m_store, drafts(), CodeEditorSession::Timing{0});
        test::await(session->load(offerDraft));
        return session;
    }
    // Copies of the program's one drafts store, as every editor gets: their disk steps take turns.
    EditorDrafts drafts() { return m_draftStore; }
    // Edits and waits until the draft of the edit is on disk.
    void editAndKeepDraft(CodeEditorSession& session, const QString& text) {
        // The spy records only signals emitted after it is made, so it must exist before the edit.
        // A failed assertion here leaves this helper, not the test that called it.
        QSignalSpy written(&session, &CodeEditorSession::draftWritten);
        session.edited(text);
        ASSERT_TRUE(test::runUntil([&] { return written.count() > 0; }));
    }
    // Another program changes the file: other size, so the stamps differ whatever the clock.
    void changeOutside(const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(m_file, bytes)); }

    QTemporaryDir m_dir;
    QTemporaryDir m_drafts;
    // Members are initialised in the order they are declared: m_drafts must stay above this one
    // and m_dir above m_file and m_store, because their paths are read here. The lambda keeps its
    // own copy of the path.
    EditorDrafts m_draftStore{[folder = m_drafts.path()] { return folder; }};
    QString m_file = m_dir.filePath(QStringLiteral("tool.py"));
    // The program's own store, confined to the test's folder.
    std::shared_ptr<TextDocStore> m_store =
        std::make_shared<TextDocStore>([root = m_dir.path()](const QString&) { return root; });

    void SetUp() override { ASSERT_TRUE(test::writeFile(m_file, "def f():\n    return 1\n")); }
};

TEST_F(CodeEditorSessionTest, SavesAndNeverOverwritesAChangedFileWithoutAsking) {
    auto session = open();
    ASSERT_TRUE(session->editable());
    EXPECT_EQ(session->details(), QStringLiteral("Python · UTF-8 · LF"));
    EXPECT_EQ(session->indentSize(), 4);

    // Typing and deleting again leaves nothing to save.
    session->edited(session->text() + QStringLiteral("x"));
    EXPECT_TRUE(session->dirty());
    // Dirty is judged against the loaded text, not by whether an edit took place: the same text
    // typed back counts as unchanged.
    session->edited(QStringLiteral("def f():\n    return 1\n"));
    EXPECT_FALSE(session->dirty());

    session->edited(QStringLiteral("def f():\n    return 2\n"));
    EXPECT_EQ(test::await(session->save()), CodeEditorSession::SaveResult::saved);
    EXPECT_EQ(test::readFile(m_file), "def f():\n    return 2\n");
    EXPECT_EQ(session->saveMessage(), QStringLiteral("Saved"));
    EXPECT_TRUE(session->savedOnce());
    EXPECT_FALSE(session->dirty());

    // 27 bytes replace the 22 just saved, so the session can tell that the file is no longer its
    // own.
    changeOutside("theirs, longer than before\n");
    session->edited(QStringLiteral("mine\n"));
    EXPECT_EQ(test::await(session->save()), CodeEditorSession::SaveResult::changedOutside);
    EXPECT_EQ(test::readFile(m_file), "theirs, longer than before\n");
    // A refused save leaves the edit unsaved in the session, so the forced save below still has it
    // to write.
    EXPECT_TRUE(session->dirty());
    // "Keep my version".
    EXPECT_EQ(test::await(session->save(true)), CodeEditorSession::SaveResult::saved);
    EXPECT_EQ(test::readFile(m_file), "mine\n");

    // Deleted meanwhile: "Save it again" writes it back.
    ASSERT_TRUE(QFile::remove(m_file));
    session->edited(QStringLiteral("again\n"));
    // A missing file is reported apart from a changed one, and a plain save must not create it
    // anew.
    EXPECT_EQ(test::await(session->save()), CodeEditorSession::SaveResult::gone);
    EXPECT_FALSE(QFile::exists(m_file));
    EXPECT_EQ(test::await(session->save(true)), CodeEditorSession::SaveResult::saved);
    EXPECT_EQ(test::readFile(m_file), "again\n");
}

TEST_F(CodeEditorSessionTest, TakingTheirsReloadsAndDropsTheDraft) {
    auto session = open();
    editAndKeepDraft(*session, QStringLiteral("mine\n"));
    changeOutside("theirs, longer than before\n");
    EXPECT_EQ(test::await(session->save()), CodeEditorSession::SaveResult::changedOutside);
    test::await(session->takeTheirs());
    EXPECT_EQ(session->text(), QStringLiteral("theirs, longer than before\n"));
    EXPECT_FALSE(session->dirty());
    EXPECT_TRUE(session->draftBanner().isEmpty());
    // Read at once, without polling: the draft must already be gone when takeTheirs completes.
    // Were it left, the next open would offer the text the user had just given up.
    EXPECT_FALSE(drafts().readNow(m_file));
}

TEST_F(CodeEditorSessionTest, DraftOfUnsavedEditsIsOfferedAfterARestart) {
    auto first = open();
    editAndKeepDraft(*first, QStringLiteral("def f():\n    return 3\n"));
    first.reset(); // the page goes with unsaved edits: the draft stays

    auto second = open();
    EXPECT_EQ(second->draftBanner(), QStringLiteral("Unsaved changes from last time"));
    EXPECT_EQ(second->restoreDraft(), QStringLiteral("def f():\n    return 3\n"));
    // A restored draft counts as an unsaved edit, since the file still holds "return 1" until the
    // save below.
    EXPECT_TRUE(second->dirty());
    EXPECT_TRUE(second->draftBanner().isEmpty());
    EXPECT_EQ(test::await(second->save()), CodeEditorSession::SaveResult::saved);
    EXPECT_FALSE(drafts().readNow(m_file)); // a save clears it
    // Closed before the next draft is planted, because a session that closes without changes
    // clears the draft of its file.
    second.reset();

    // A draft equal to the file is not offered; leaving without changes clears it.
    drafts().writeNow(m_file, QStringLiteral("def f():\n    return 3\n"), QDateTime::currentDateTime(), 1);
    auto third = open();
    EXPECT_TRUE(third->draftBanner().isEmpty());
    third.reset();
    // Polled, as the draft may still be on disk for a moment after the session is destroyed.
    EXPECT_TRUE(test::runUntil([&] { return !drafts().readNow(m_file); }));
}

TEST_F(CodeEditorSessionTest, ARestoredDraftOfAnOlderFileAsksBeforeSaving) {
    auto first = open();
    editAndKeepDraft(*first, QStringLiteral("mine\n"));
    first.reset();
    changeOutside("theirs, longer than before\n");

    auto second = open();
    EXPECT_EQ(second->draftBanner(), QStringLiteral("Unsaved changes from before the file changed"));
    ASSERT_TRUE(second->restoreDraft());
    // This session loaded the 27-byte file itself, so a plain edit would have saved. The conflict
    // comes from the draft, which was based on the older file: restoring it must bring that older
    // base along, or the save would silently replace the other program's text.
    EXPECT_EQ(test::await(second->save()), CodeEditorSession::SaveResult::changedOutside);
    EXPECT_EQ(test::readFile(m_file), "theirs, longer than before\n");

    // Dismissing the banner deletes the draft.
    editAndKeepDraft(*second, QStringLiteral("other\n"));
    second.reset();
    auto third = open();
    ASSERT_FALSE(third->draftBanner().isEmpty());
    third->dismissDraft();
    EXPECT_TRUE(test::runUntil([&] { return !drafts().readNow(m_file); }));
}

TEST_F(CodeEditorSessionTest, ViewOnlyAndUnreadableDocuments) {
    // A minified file may be read, not edited.
    ASSERT_TRUE(test::writeFile(m_file, QByteArray(30000, 'x') + "\n"));
    auto session = open();
    EXPECT_FALSE(session->editable());
    // An edit to a view-only document is dropped: the text stays as loaded and no unsaved state
    // arises.
    session->edited(QStringLiteral("pasted"));
    EXPECT_EQ(session->text(), QString(30000, QLatin1Char('x')) + QLatin1Char('\n'));
    EXPECT_FALSE(session->dirty());

    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    ASSERT_TRUE(test::writeFile(m_file, QByteArray("\x7f" "ELF\0\0", 6)));
    auto binary = open();
    EXPECT_FALSE(binary->loaded());
    EXPECT_EQ(binary->loadError(), QStringLiteral("It is not text: there is nothing here to edit."));
    ASSERT_TRUE(QFile::remove(m_file));
    auto missing = open();
    EXPECT_EQ(missing->loadError(), QStringLiteral("It could not be read. File not found"));
}

TEST(CodeEditorRulesTest, IndentTabsFormatAndGoToLine) {
    // Three spaces give 2, the same as a text with no indent, and eight give 4. In the third row
    // two lines start with a tab and one with spaces, which counts as tabs.
    const struct {
        const char* text;
        int indent;
        bool tabs;
    } indents[] = {
        {"if x:\n    y\n", 4, false},
        {"a\n   b\n", 2, false},
        {"a\n\tb\n\tc\n  d\n", 4, true},
        {"a\n        b\n", 4, false},
        {"plain\n", 2, false},
    };
    for (const auto& c : indents) {
        EXPECT_EQ(CodeEditorSession::indentOf(QString::fromLatin1(c.text)), c.indent) << c.text;
        EXPECT_EQ(CodeEditorSession::indentsWithTabs(QString::fromLatin1(c.text)), c.tabs) << c.text;
    }
    // The file name outweighs the content: a Makefile gets tabs even though its text is indented
    // with spaces, and a Go file gets them while still empty.
    EXPECT_TRUE(CodeEditorSession::prefersTabs(QStringLiteral("/src/Makefile"), QStringLiteral("a:\n  b\n")));
    EXPECT_TRUE(CodeEditorSession::prefersTabs(QStringLiteral("/src/main.go"), QString()));
    EXPECT_FALSE(CodeEditorSession::prefersTabs(QStringLiteral("/src/main.py"), QStringLiteral("a\n  b\n")));

    const struct {
        const char* text;
        const char* language;
        const char* label;
        const char* toast; // nullptr: formatted
    } formats[] = {
        {"x = 1\n", "python", "Python", "No formatter for Python yet"},
        {"{\n  \"a\": 1\n}\n", "json", "JSON", "Already tidy"},
        {"{\"a\": 1,}", "json", "JSON", "This JSON has a mistake: it cannot be formatted"},
        {"{\"a\":1}", "json", "JSON", nullptr},
    };
    for (const auto& c : formats) {
        const auto outcome = CodeEditorSession::format(QString::fromUtf8(c.text), QString::fromLatin1(c.language),
                                                       QString::fromLatin1(c.label));
        // No text means there is nothing to replace in the editor, and the toast says why: no
        // formatter, no change needed, or invalid input such as the trailing comma.
        if (c.toast) {
            EXPECT_FALSE(outcome.text) << c.text;
            EXPECT_EQ(outcome.toast, QString::fromLatin1(c.toast)) << c.text;
        } else {
            EXPECT_TRUE(outcome.text) << c.text;
        }
    }

    // Zero, negative, empty and partly numeric entries give no line. A number past the end gives
    // the last line, 120, even when it is too large for any integer type, so overflow must not be
    // taken for a bad entry.
    const struct {
        const char* entry;
        std::optional<int> line;
    } lines[] = {{"0", std::nullopt}, {"", std::nullopt}, {"-3", std::nullopt}, {"1x", std::nullopt},
                 {"7", 7},            {"10000", 120},     {"99999999999999999999999", 120}};
    for (const auto& c : lines)
        EXPECT_EQ(CodeEditorSession::goToLine(QString::fromLatin1(c.entry), 120), c.line) << c.entry;

    // Where the line the entry names starts: a line past the end goes to the last line's start.
    const QString text = QStringLiteral("a\nbb\n\nccc");
    // Lines are the newlines plus one: three newlines make four lines, an empty text has one, and
    // a final newline opens another, empty line.
    EXPECT_EQ(CodeEditorSession::lineCount(text), 4);
    EXPECT_EQ(CodeEditorSession::lineCount(QString()), 1);
    EXPECT_EQ(CodeEditorSession::lineCount(QStringLiteral("x\n")), 2);
    for (const auto& [line, start] : {std::pair{1, 0}, {2, 2}, {3, 5}, {4, 6}, {9, 6}})
        EXPECT_EQ(CodeEditorSession::lineStart(text, line), start) << line;
}

// The program killed mid-edit, with no chance to save or clean up: the next open offers the
// edits back. The child is this test program itself, running the case below.
TEST_F(CodeEditorSessionTest, EditsSurviveAKillOfTheProgram) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets this fixture's file and drafts folder, so the session opened below finds what
    // the child left there.
    env.insert(QStringLiteral("PARVOLAN_EDITOR_CHILD_FILE"), m_file);
    env.insert(QStringLiteral("PARVOLAN_EDITOR_CHILD_DRAFTS"), m_drafts.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CodeEditorChild.EditsAndWaits"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    // Output is gathered across reads, since the word may arrive in pieces. It is printed only
    // after the draft is written, so the kill cannot come too early.
    ASSERT_TRUE(test::runUntil([&] { return (output += child.readAllStandardOutput()).contains("edited\n"); }, 20'000));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    // Confirms that the signal ended the child. After a normal exit its destructors would have
    // run, and the test would prove nothing about a kill.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    auto session = open();
    EXPECT_EQ(session->draftBanner(), QStringLiteral("Unsaved changes from last time"));
    EXPECT_EQ(session->restoreDraft(), QStringLiteral("typed before the kill\n"));
    EXPECT_EQ(test::readFile(m_file), "def f():\n    return 1\n"); // the file itself untouched
}

TEST(CodeEditorChild, EditsAndWaits) {
    const QString file = qEnvironmentVariable("PARVOLAN_EDITOR_CHILD_FILE");
    // In an ordinary run of the suite the variable is not set, and this case must skip instead of
    // waiting a minute to be killed.
    if (file.isEmpty())
        GTEST_SKIP() << "runs only as the child of EditsSurviveAKillOfTheProgram";
    const QString folder = qEnvironmentVariable("PARVOLAN_EDITOR_CHILD_DRAFTS");
    // The program's own timing: the draft follows the edit without any other event.
    const QString root = QFileInfo(file).path();
    CodeEditorSession session(file, std::make_shared<TextDocStore>([root](const QString&) { return root; }),
                              EditorDrafts([folder] { return folder; }));
    test::await(session.load());
    QSignalSpy written(&session, &CodeEditorSession::draftWritten);
    session.edited(QStringLiteral("typed before the kill\n"));
    ASSERT_TRUE(test::runUntil([&] { return written.count() > 0; }, 20'000));
    std::fputs("edited\n", stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush the parent would not
    // see the word and would time out.
    std::fflush(stdout);
    // Keeps the session alive and dirty until the signal comes. The limit of 60 seconds ends the
    // child by itself if the parent never kills it.
    test::runUntil([] { return false; }, 60'000); // killed here
}

} // namespace
