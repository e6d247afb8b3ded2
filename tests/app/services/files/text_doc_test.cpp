// Text documents: what counts as text and in which encoding it is read, why a file opens for
// viewing only, and saves that never lose the file on disk.
#include "app/services/files/text_doc.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

#include <optional>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Gives each test a fresh storage root and helpers to write files, read them back and turn the
// exceptions of load and save into values that can be compared.
class TextDocTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Links in the temporary path are resolved here because a file's place is judged by where it
    // really lies; an unresolved root could make its own files look outside the storage. It reads
    // `dir`, so it must stay declared after it.
    QString root = QDir(dir.path()).canonicalPath();

    // The writer is set through a static function and would outlive the fixture. Resetting it here
    // also covers a test that stops early at an ASSERT.
    void TearDown() override { TextDoc::setAtomicWriterForTesting({}); }

    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // Creates missing parent folders and replaces old content. A failing ASSERT leaves only this
    // helper, and the calling test goes on.
    void write(const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray read(const QString& relative) const {
        QFile file(at(relative));
        // The marker keeps a file that cannot be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Runs a load that should fail and returns the text of its exception. Only E is caught, so a
    // failure of another type escapes and fails the test.
    template <typename E> QString failureOf(QCoro::Task<TextDoc>&& task) {
        try {
            await(std::move(task));
        } catch (const E& e) {
            // FileSystemException is compared by its bare message; other types by what(), which
            // for TextDocBinary also carries the type name and the path.
            if constexpr (std::is_same_v<E, FileSystemException>)
                return e.message();
            else
                return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no failure>");
    }
    // Returns a copy of the exception, so a test can look at its reason as well as its message;
    // empty means the save went through.
    template <typename E> std::optional<E> saveFailure(QCoro::Task<TextFileStatus>&& task) {
        try {
            await(std::move(task));
        } catch (const E& e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(TextDocTest, DecodesEncodingsLineEndingsAndReasons) {
    using K = TextEncodingKind;
    // A zero byte inside a plain literal would end the QByteArray made from it, so it is added
    // separately here, and the UTF-16 rows pass their length.
    const QByteArray nul(1, '\0');
    // Rows come in pairs around a limit. One control byte in ten is still text, two are not; a
    // zero byte counts only within the first 8192 bytes; a line may have 20,000 characters but not
    // 20,001. The more frequent line ending wins, and a 3 to 3 tie goes to "\n". Bad UTF-8 without
    // a mark is read as Latin-1 and stays editable, but after a mark it becomes U+FFFD and view
    // only.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QString> text; // nothing: not text
        K encoding;
        QString eol;
        bool mixed;
        bool finalNewline;
        std::optional<QString> reason;
    } cases[] = {
        {"empty", "", "", K::utf8, "\n", false, false, {}},
        {"a zero byte", "ab" + nul + "cd", {}, K::utf8, "", false, false, {}},
        {"a zero byte past the sniffed part", QByteArray(8192, 'a') + nul, QString(8192, 'a') + QChar(0), K::utf8, "\n", false, false, {}},
        {"two control bytes in ten", "abcd\x01\x02wxyz", {}, K::utf8, "", false, false, {}},
        {"one control byte in ten", "abcd\x01xwxyz", "abcd\x01xwxyz", K::utf8, "\n", false, false, {}},
        {"utf-16 le with its zeros", QByteArray("\xFF\xFEh\0i\0", 6), "hi", K::utf16le, "\n", false, false, {}},
        {"utf-16 le odd length", QByteArray("\xFF\xFEh\0i\0!", 7), "hi", K::utf16le, "\n", false, false,
         "Damaged text encoding: view only"},
        {"utf-16 be surrogate pair", QByteArray("\xFE\xFF\xD8\x3D\xDE\x00\0\n", 8), QString::fromUtf8("\U0001F600\n"),
         K::utf16be, "\n", false, true, {}},
        {"not utf-8 without a mark", "caf\xE9", QString::fromUtf8("caf\xC3\xA9"), K::latin1, "\n", false, false, {}},
        {"not utf-8 after a mark", "\xEF\xBB\xBF" "caf\xE9", QString::fromUtf8("caf\xEF\xBF\xBD"), K::utf8Bom, "\n", false,
         false, "Damaged text encoding: view only"},
        {"utf-8 mark", "\xEF\xBB\xBF" "h\xC3\xA9", QString::fromUtf8("h\xC3\xA9"), K::utf8Bom, "\n", false, false, {}},
        {"5 crlf 3 lf", QByteArray("a\r\n").repeated(5) + QByteArray("b\n").repeated(3),
         QString("a\n").repeated(5) + QString("b\n").repeated(3), K::utf8, "\r\n", true, true, {}},
        {"3 crlf 3 lf", QByteArray("a\r\n").repeated(3) + QByteArray("b\n").repeated(3),
         QString("a\n").repeated(3) + QString("b\n").repeated(3), K::utf8, "\n", true, true, {}},
        {"lone cr", "a\rb\rc", "a\nb\nc", K::utf8, "\r", false, false, {}},
        {"a line of 20,001", QByteArray(20001, 'x') + "\n", QString(20001, 'x') + "\n", K::utf8, "\n", false, true,
         "Minified file: view only"},
        {"a line of 20,000", QByteArray(20000, 'x'), QString(20000, 'x'), K::utf8, "\n", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("f", c.bytes);
        // For rows without text only the exception is checked; their other columns are fillers.
        if (!c.text) {
            EXPECT_EQ(failureOf<TextDocBinary>(TextDoc::load(at("f"), root)), "TextDocBinary: This file is not text (" + at("f") + ")");
            continue;
        }
        const TextDoc doc = await(TextDoc::load(at("f"), root));
        EXPECT_EQ(doc.text, *c.text);
        EXPECT_EQ(doc.meta.encoding, c.encoding);
        EXPECT_EQ(doc.meta.eol, c.eol);
        EXPECT_EQ(doc.meta.mixedEol, c.mixed);
        EXPECT_EQ(doc.meta.finalNewline, c.finalNewline);
        // The size counts bytes on disk, mark included: "hi" in UTF-16 is 6, not 2.
        EXPECT_EQ(doc.meta.size, c.bytes.size());
        EXPECT_EQ(doc.readOnlyReason, c.reason);
    }
}

TEST_F(TextDocTest, ALargeFileOpensItsFirstTwoMebibytesUpToAWholeCharacter) {
    // The euro sign takes bytes 2,097,150 to 2,097,152: the read ends inside it.
    QByteArray bytes = QByteArray(2'097'150, 'a') + "\xE2\x82\xAC";
    bytes += QByteArray(3'000'000 - bytes.size(), 'b');
    write("big.txt", bytes);
    // The limit is 2 * 1024 * 1024 = 2,097,152 bytes, so the read gets two of the euro sign's
    // three bytes. They are dropped instead of showing as a damaged character.
    const TextDoc doc = await(TextDoc::load(at("big.txt"), root));
    EXPECT_EQ(doc.text, QString(2'097'150, 'a'));
    // The text is also one line far beyond 20,000 characters, so this shows that the size reason
    // takes precedence over the minified one.
    EXPECT_EQ(doc.readOnlyReason, "Too large to edit (over 2 MB)");
    EXPECT_EQ(doc.meta.size, 3'000'000);
}

TEST_F(TextDocTest, WhereAFileLiesCanMakeItViewOnly) {
    QTemporaryDir outside;
    // A link inside the root to a folder outside it: "away/o.txt" looks like a path in the storage
    // but resolves to one that is not.
    QFile::link(outside.path(), at("away"));
    QFile out(outside.filePath("o.txt"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    // The odd capitals show that the app data folders are matched without regard to case.
    write("ANDROID/Data/app/x.txt", "x");
    write("Android/obb", "x"); // two steps: not inside the app data
    write("Docs/.ParvolanTrash/x.txt", "x");
    const struct {
        QString path;
        std::optional<QString> reason;
    } cases[] = {
        {at("ANDROID/Data/app/x.txt"), "Android app data: view only"},
        {at("Android/obb"), {}},
        {at("Docs/.ParvolanTrash/x.txt"), "In the trash: restore it to edit"},
        {outside.filePath("o.txt"), "Outside your storage"},
        {at("away/o.txt"), "Outside your storage"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(await(TextDoc::load(c.path, root)).readOnlyReason, c.reason) << c.path.toStdString();

    QDir().mkpath(at("Folder"));
    EXPECT_EQ(failureOf<FileSystemException>(TextDoc::load(at("missing.txt"), root)), "File not found");
    EXPECT_EQ(failureOf<FileSystemException>(TextDoc::load(at("Folder"), root)), "Not a file");

    TextDocMeta meta;
    meta.size = 1;
    // The fourth argument forces the save. Forcing overrides a conflict with the file on disk, but
    // not a view-only place.
    const auto refused = saveFailure<FileSystemException>(TextDoc::save(at("Docs/.ParvolanTrash/x.txt"), "y", meta, true, root));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "In the trash: restore it to edit");
    EXPECT_EQ(read("Docs/.ParvolanTrash/x.txt"), "x");
    // The file holds one byte and the new text is one character, so the refusal comes from the
    // size recorded in the metadata.
    meta.size = TextDoc::kSizeLimit + 1;
    EXPECT_EQ(saveFailure<FileSystemException>(TextDoc::save(at("Android/obb"), "y", meta, true, root))->message(),
              "Too large to edit (over 2 MB)");
}

// Covers encode() alone first, then a whole load, edit and save in which the encoding has to
// change.
TEST_F(TextDocTest, EncodesTheWayTheFileWasRead) {
    using K = TextEncodingKind;
    const auto meta = [](K encoding, const char* eol, bool finalNewline) {
        TextDocMeta m;
        m.encoding = encoding;
        m.eol = QString::fromLatin1(eol);
        m.finalNewline = finalNewline;
        return m;
    };
    // The final newline flag adds a missing newline or removes just one: "a\n\n" without it
    // becomes "a\r", where the remaining newline is written as the file's own ending. Text that
    // Latin-1 cannot hold, such as the euro sign, is written as UTF-8 without a mark.
    const struct {
        QString text;
        TextDocMeta meta;
        QByteArray bytes;
    } cases[] = {
        {"a\nb", meta(K::utf8, "\r\n", true), "a\r\nb\r\n"},
        {"a\nb\n", meta(K::utf8, "\n", false), "a\nb"},
        {"a\n\n", meta(K::utf8, "\r", false), "a\r"},
        {QString::fromUtf8("\xC3\xA9"), meta(K::utf8Bom, "\n", false), "\xEF\xBB\xBF\xC3\xA9"},
        {"hi", meta(K::utf16le, "\n", false), QByteArray("\xFF\xFEh\0i\0", 6)},
        {"hi", meta(K::utf16be, "\n", false), QByteArray("\xFE\xFF\0h\0i", 6)},
        {QString::fromUtf8("caf\xC3\xA9"), meta(K::latin1, "\n", false), "caf\xE9"},
        {QString::fromUtf8("\xE2\x82\xAC"), meta(K::latin1, "\n", false), "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextDoc::encode(c.text, c.meta), c.bytes) << c.text.toStdString();

    write("l.txt", "caf\xE9");
    const TextDoc doc = await(TextDoc::load(at("l.txt"), root));
    // Adding a euro sign to a Latin-1 document forces the switch to UTF-8 on save.
    const QString edited = doc.text + QString::fromUtf8("\xE2\x82\xAC");
    const TextFileStatus status = await(TextDoc::save(at("l.txt"), edited, doc.meta, false, root));
    EXPECT_EQ(read("l.txt"), "caf\xC3\xA9\xE2\x82\xAC");
    // The metadata from the load describes a 4-byte Latin-1 file and no longer fits. afterSave()
    // builds the new baseline from the old metadata, the saved text and the status that save
    // returned.
    const TextDocMeta after = TextDoc::afterSave(doc.meta, edited, status);
    EXPECT_EQ(after.encoding, K::utf8);
    // Three bytes for "caf", two for the accented letter and three for the euro sign.
    EXPECT_EQ(after.size, 8);
    // The next save compares against the saved state.
    await(TextDoc::save(at("l.txt"), "x", after, false, root));
    EXPECT_EQ(read("l.txt"), "x");
}

TEST_F(TextDocTest, AFileChangedOrDeletedOutsideIsNotOverwrittenUnlessForced) {
    write("c.txt", "one");
    // Owner-only access is set so that a replacement file created with default permissions would
    // show up in the mode check below.
    QFile::setPermissions(at("c.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::link(at("c.txt"), at("link.txt"));
    const TextDoc doc = await(TextDoc::load(at("link.txt"), root));
    // The size goes from 3 to 13 bytes, so the change shows even if both writes get the same
    // timestamp.
    write("c.txt", "other program");
    const auto changed = saveFailure<TextDocConflict>(TextDoc::save(at("link.txt"), "mine", doc.meta, false, root));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->message(), "This file changed since it was opened");
    EXPECT_EQ(read("c.txt"), "other program");

    // The same outdated metadata is passed again; only the force flag differs from the refused
    // save.
    await(TextDoc::save(at("link.txt"), "mine", doc.meta, true, root));
    EXPECT_EQ(read("c.txt"), "mine");
    EXPECT_TRUE(QFileInfo(at("link.txt")).isSymLink()); // the link's target was written, not the link
    EXPECT_FALSE(QFileInfo(at("c.txt")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)); // its mode kept
    // The two entries are c.txt and the link. Hidden files are listed too, so a leftover with a
    // leading dot would be counted.
    EXPECT_EQ(QDir(root).entryList(QDir::Hidden | QDir::Files).size(), 2); // no temporary left

    QFile::remove(at("c.txt"));
    // A missing file is also a conflict, with its own reason, and is not silently created again;
    // the forced save below does create it.
    const auto deleted = saveFailure<TextDocConflict>(TextDoc::save(at("c.txt"), "mine", doc.meta, false, root));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->message(), "This file was deleted since it was opened");
    EXPECT_EQ(deleted->reason(), TextDocConflict::Reason::deleted);
    await(TextDoc::save(at("c.txt"), "back", doc.meta, true, root));
    EXPECT_EQ(read("c.txt"), "back");
}

TEST_F(TextDocTest, WhereNoTemporaryFileCanBeMadeTheFileIsRewrittenInPlaceWithABackup) {
    // Stands in for a folder where no new file can be created beside the target, which makes save
    // fall back to rewriting the file itself.
    TextDoc::setAtomicWriterForTesting([](const QString&, const QByteArray&, QString* error) {
        *error = QStringLiteral("create: Permission denied");
        return false;
    });
    write("p.txt", "old");
    const TextDoc doc = await(TextDoc::load(at("p.txt"), root));
    await(TextDoc::save(at("p.txt"), "new text", doc.meta, false, root));
    EXPECT_EQ(read("p.txt"), "new text");
    // The backup exists only for the duration of the rewrite and is removed once that succeeds.
    EXPECT_FALSE(QFileInfo::exists(at(".p.txt.parvolan-backup")));

    // The write comes out short (the file size limit): the old content comes back, the backup stays.
    const TextDoc second = await(TextDoc::load(at("p.txt"), root));
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that save can handle, so this has to come before the
    // limit is lowered.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // 20 bytes leave room for the 8-byte backup and for putting the old content back, but cut off
    // the 100-byte write. Only the soft limit changes, so it can be raised again afterwards.
    small.rlim_cur = 20;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto failed = saveFailure<FileSystemException>(TextDoc::save(at("p.txt"), QString(100, 'z'), second.meta, false, root));
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit and the signal handler belong to the whole process, so both are put back before an
    // ASSERT can leave the test.
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "Short write: 20 of 100 bytes");
    EXPECT_EQ(read("p.txt"), "new text");
    EXPECT_EQ(read(".p.txt.parvolan-backup"), "new text");
}

} // namespace
