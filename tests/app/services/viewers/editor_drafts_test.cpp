/*
 * Covers EditorDrafts, which keeps unsaved editor text as one file per edited path in a folder
 * given by a callable. A draft records the modification time and size of the edited file, so that
 * changedSince() can tell whether that file has moved on. The tests go through write, read and
 * clear, then through damaged drafts, links and an unusable folder, which must lose the draft
 * without an exception reaching the caller.
 */
#include "app/services/viewers/editor_drafts.h"

#include "app/core/fs/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parvolan;

namespace {

TEST(EditorDraftsTest, KeyIsTheHashAndLengthOfTheNormalisedPath) {
    // 32-bit FNV-1a over UTF-16 code units: "a" hashes to e40c292c.
    EXPECT_EQ(EditorDrafts::key(QStringLiteral("a")), QStringLiteral("e40c292c-1"));
    const QString key = EditorDrafts::key(QStringLiteral("/home/ann/src/main.cpp"));
    EXPECT_EQ(EditorDrafts::key(QStringLiteral("/home/ann/./src//main.cpp")), key);
    EXPECT_EQ(EditorDrafts::key(QStringLiteral("/home/ann/lib/../src/main.cpp")), key);
    EXPECT_NE(EditorDrafts::key(QStringLiteral("/home/ann/src/Main.cpp")), key);
    // The length is that of the normalised path, 22 characters, though the spellings above have 25
    // and 29.
    EXPECT_TRUE(key.endsWith(QStringLiteral("-22")));
}

class EditorDraftsFilesTest : public ::testing::Test {
protected:
    // Builds a new object on every call, so nothing held in memory passes from a write to the
    // following read; what is read comes from the folder.
    EditorDrafts drafts() { return EditorDrafts([path = m_dir.path()] { return path; }); }
    QString draftFile(const QString& path) { return m_dir.filePath(EditorDrafts::key(path) + QStringLiteral(".txt")); }

    QTemporaryDir m_dir;
    const QString m_path = QStringLiteral("/home/ann/notes/a.py");
    // The odd 123 milliseconds show whether the time is stored in full; rounding to seconds would
    // fail the comparison after reading.
    const QDateTime m_modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
};

TEST_F(EditorDraftsFilesTest, SurvivesARestartAndClears) {
    test::await(drafts().write(m_path, QStringLiteral("print('é')\n"), m_modified, 42));
    // A new set over the same folder, as after the program was ended.
    const std::optional<EditorDraft> draft = test::await(drafts().read(QStringLiteral("/home/ann/notes/./a.py")));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text, QStringLiteral("print('é')\n"));
    EXPECT_EQ(draft->modified, m_modified);
    EXPECT_EQ(draft->size, 42);
    // Time and size are both compared: one millisecond or one byte of difference is enough to
    // report a change.
    EXPECT_FALSE(draft->changedSince(m_modified, 42));
    EXPECT_TRUE(draft->changedSince(m_modified.addMSecs(1), 42));
    EXPECT_TRUE(draft->changedSince(m_modified, 43));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(draftFile(m_path)).constData(), &info), 0);
    // The mask leaves out the file type bits. The draft holds the user's text, so group and others
    // get no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    test::await(drafts().clear(m_path));
    EXPECT_FALSE(QFile::exists(draftFile(m_path)));
    EXPECT_FALSE(test::await(drafts().read(m_path)));
    test::await(drafts().clear(m_path)); // nothing there: quiet
}

TEST_F(EditorDraftsFilesTest, DamagedDraftsAreNotOffered) {
    // In order: invalid JSON, an array in place of an object, a missing text, a time given as a
    // string, and a text given as a number. Wrong types are refused, not converted.
    const QByteArray damaged[] = {
        "{not json",
        "[1, 2]",
        R"({"modified": 1, "size": 2})",
        R"({"modified": "1", "size": 2, "text": "x"})",
        R"({"modified": 1, "size": 2, "text": 3})",
    };
    for (const QByteArray& bytes : damaged) {
        QFile file(draftFile(m_path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(drafts().readNow(m_path)) << bytes.toStdString();
    }
    // A link in a draft's place is not followed.
    QFile::remove(draftFile(m_path));
    QFile target(m_dir.filePath(QStringLiteral("elsewhere")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // The fields are present with the right types, so a refusal here is due to the link and not to
    // the content.
    target.write(R"({"modified": 1, "size": 2, "text": "x"})");
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), draftFile(m_path)));
    EXPECT_FALSE(drafts().readNow(m_path));
}

TEST_F(EditorDraftsFilesTest, TheFolderIsMadePrivateAndALinkInItsPlaceIsRefused) {
    const QString folder = m_dir.filePath(QStringLiteral("code_drafts"));
    EditorDrafts made([folder] { return folder; });
    // The folder doesn't exist yet; the first write creates it, open to its owner alone.
    made.writeNow(m_path, QStringLiteral("x"), m_modified, 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(made.readNow(m_path));

    QTemporaryDir elsewhere;
    const QString linked = m_dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked));
    EditorDrafts redirected([linked] { return linked; });
    redirected.writeNow(m_path, QStringLiteral("x"), m_modified, 1);
    // The write gives up without an exception, and nothing may land in the folder the link points
    // to.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_FALSE(redirected.readNow(m_path));
}

TEST_F(EditorDraftsFilesTest, AFolderThatCannotBeMadeSafeLosesDraftsQuietly) {
    // The return type is written out because a body that only throws would be deduced as void. The
    // exception comes from the folder callable, and write, read and clear each have to absorb it.
    EditorDrafts broken([]() -> QString { throw FileSystemException(QStringLiteral("not private")); });
    EXPECT_NO_THROW(broken.writeNow(m_path, QStringLiteral("x"), m_modified, 1));
    EXPECT_FALSE(broken.readNow(m_path));
    EXPECT_NO_THROW(broken.clearNow(m_path));
}

} // namespace
