/*
 * Checks that archives are listed by name, size and kind without being unpacked, and that bad or
 * oversized ones fail with the right reason. Inputs come from the zip and tar programs, from
 * libarchive through Writer, or from bytes laid out by hand where a header has to lie. They go to
 * ArchiveListing as a path, as bytes or through a worker, and one test drives ZipCentralDirectory
 * directly to count its reads. Failures pass through failureOf, which turns the exception into a
 * Reason to compare. The fixture gives each test its own temporary folder with a small tree to
 * pack.
 */
#include "app/services/viewers/archive_listing.h"
#include "app/services/viewers/zip_central_directory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include "tests/support/test_env.h"

#include <gtest/gtest.h>


#include <cstring>
#include <memory>

namespace parvolan {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ArchiveEntry and not in the unnamed one below. A mismatch then prints as "a.bin (100000, file)".
void PrintTo(const ArchiveEntry& entry, std::ostream* out) {
    *out << entry.name.toStdString() << " (" << entry.size << (entry.file ? ", file)" : ", folder)");
}
} // namespace parvolan

using namespace parvolan;

namespace {

using Reason = ArchiveListingError::Reason;

// Runs a listing and gives the reason it failed, or nullopt if it succeeded, so a listing that
// wrongly succeeds shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
std::optional<Reason> failureOf(const std::function<void()>& listing) {
    try {
        listing();
    } catch (const ArchiveListingError& e) {
        return e.reason();
    }
    return std::nullopt;
}

// Writes archives with libarchive itself, for layouts the command-line tools cannot make.
class Writer {
public:
    // Format and filter have to be chosen before the archive is opened. libarchive keeps the
    // addresses of the buffer and of m_used from here on, so a Writer must not be moved.
    Writer(int format, int filter = ARCHIVE_FILTER_NONE)
        : m_archive(archive_write_new(), &archive_write_free) {
        archive_write_set_format(m_archive.get(), format);
        if (filter == ARCHIVE_FILTER_GZIP)
            archive_write_add_filter_gzip(m_archive.get());
        archive_write_open_memory(m_archive.get(), m_buffer.data(), m_buffer.size(), &m_used);
    }

    // A folder named "dir" is stored in a ZIP as "dir/", the form the listing reports. The ASSERT
    // leaves only this method when it fails; the calling test is marked as failed but runs on.
    void add(const QByteArray& name, const QByteArray& data, bool folder = false) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), data.size());
        ASSERT_EQ(archive_write_header(m_archive.get(), entry.get()), ARCHIVE_OK);
        if (!data.isEmpty())
            archive_write_data(m_archive.get(), data.constData(), size_t(data.size()));
    }

    // Call once, after the last add: closing writes what ends the archive, such as a ZIP's
    // directory, and settles m_used.
    QByteArray finish() {
        archive_write_close(m_archive.get());
        return QByteArray(m_buffer.data(), qsizetype(m_used));
    }

private:
    // Holds the finished archive and does not grow, so what a test adds must fit in 4 MiB. Buffer
    // and count are declared before m_archive so that they outlive it: freeing an archive that is
    // still open may write to them.
    std::vector<char> m_buffer = std::vector<char>(4 * 1024 * 1024);
    size_t m_used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> m_archive;
};

class ArchiveListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("tree/docs")));
        write(QStringLiteral("tree/docs/readme.txt"), "hello");
        // Data that does not compress, so a cut in the middle of a compressed archive falls
        // inside this entry.
        QByteArray noise(100'000, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run. The 100,000 bytes are a multiple of 4,
        // so 25,000 words fill them with nothing left uninitialized.
        QRandomGenerator random(7);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        write(QStringLiteral("tree/a.bin"), noise);
    }

    // Takes a name relative to the temporary folder and returns the full path. The file is closed
    // on return, so the result can be opened at once.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QByteArray read(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Runs a Debian archiver in the tree; its output goes next to the tree.
    QString make(const QString& program, const QStringList& arguments, const QString& output) {
        QProcess process;
        // Running inside the tree keeps member names relative, as in "docs/readme.txt", and makes
        // "../x.zip" land in the temporary folder itself.
        process.setWorkingDirectory(m_dir.filePath(QStringLiteral("tree")));
        process.start(program, arguments);
        // This also fails when the program cannot be started, so zip and tar have to be installed
        // where the tests run.
        EXPECT_TRUE(process.waitForFinished(60'000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return m_dir.filePath(output);
    }

    QTemporaryDir m_dir;
};

TEST_F(ArchiveListingTest, ListsEntriesOfEachKindAndRefusesTruncatedCopies) {
    // The order is that of the members on the command line, which the listing has to keep. Folders
    // have size 0 and a trailing slash.
    const QList<ArchiveEntry> expected = {
        {QStringLiteral("docs/"), 0, false},
        {QStringLiteral("docs/readme.txt"), 5, true},
        {QStringLiteral("a.bin"), 100'000, true},
    };
    const QStringList members = {QStringLiteral("docs/"), QStringLiteral("docs/readme.txt"), QStringLiteral("a.bin")};
    // Without --no-recursion, tar would add the readme along with docs/ and then again by its own
    // name. The zip calls don't ask for recursion, so they need no such option.
    const QStringList tarMembers = {QStringLiteral("--no-recursion"), QStringLiteral("docs/"),
                                    QStringLiteral("docs/readme.txt"), QStringLiteral("a.bin")};
    const struct {
        const char* name;
        QString path;
    } archives[] = {
        {"zip", make(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("../x.zip")} + members,
                     QStringLiteral("x.zip"))},
        {"stored zip", make(QStringLiteral("zip"), QStringList{QStringLiteral("-q0"), QStringLiteral("../s.zip")} + members,
                            QStringLiteral("s.zip"))},
        {"tar", make(QStringLiteral("tar"), QStringList{QStringLiteral("cf"), QStringLiteral("../x.tar")} + tarMembers,
                     QStringLiteral("x.tar"))},
        {"tar.gz", make(QStringLiteral("tar"), QStringList{QStringLiteral("czf"), QStringLiteral("../x.tar.gz")} + tarMembers,
                        QStringLiteral("x.tar.gz"))},
        {"tar.bz2", make(QStringLiteral("tar"), QStringList{QStringLiteral("cjf"), QStringLiteral("../x.tbz")} + tarMembers,
                         QStringLiteral("x.tbz"))},
        {"tar.xz", make(QStringLiteral("tar"), QStringList{QStringLiteral("cJf"), QStringLiteral("../x.txz")} + tarMembers,
                        QStringLiteral("x.txz"))},
    };
    for (const auto& a : archives) {
        EXPECT_EQ(ArchiveListing::listNow(a.path), expected) << a.name;
        const QByteArray whole = read(a.path);
        // Cut inside the large entry, and (for a ZIP) one byte short of its directory's end.
        for (const qsizetype keep : {whole.size() / 2, qsizetype(700)}) {
            // Length and original name both go into the copy's name, so each cut has a file of its
            // own and keeps the archive's extension.
            const QString cut = write(QStringLiteral("cut-") + QString::number(keep) + QLatin1Char('-') +
                                          QFileInfo(a.path).fileName(),
                                      whole.left(keep));
            EXPECT_EQ(failureOf([&] { ArchiveListing::listNow(cut); }), Reason::unreadable) << a.name << " cut at " << keep;
        }
    }
    // The first archive is the compressed ZIP. Without a comment its end record is 22 bytes long,
    // so losing one byte leaves that record incomplete although each entry is still whole.
    const QByteArray zip = read(archives[0].path);
    EXPECT_EQ(failureOf([&] { ArchiveListing::listBytes(zip.left(zip.size() - 1)); }), Reason::unreadable);
}

// Wrong content, no content, a missing path and a folder must all give the same reason, with no
// other kind of exception getting out.
TEST_F(ArchiveListingTest, NotAnArchiveIsUnreadable) {
    const QString cases[] = {
        write(QStringLiteral("text.zip"), "just some text\n"),
        write(QStringLiteral("empty.zip"), ""),
        write(QStringLiteral("single.gz"), QByteArray::fromBase64("H4sIAAAAAAACA8tIzcnJ5wIAIDA6NgYAAAA=")),
        m_dir.filePath(QStringLiteral("missing.zip")),
        m_dir.filePath(QStringLiteral("tree")),
    };
    for (const QString& path : cases)
        EXPECT_EQ(failureOf([&] { ArchiveListing::listNow(path); }), Reason::unreadable) << path.toStdString();
}

TEST_F(ArchiveListingTest, NamesAreKeptAsStoredAndNothingIsExtracted) {
    Writer writer(ARCHIVE_FORMAT_ZIP);
    writer.add("../up.txt", "x");
    writer.add("/etc/abs.txt", "");
    writer.add("dir", "", true);
    // The two escaped bytes are the UTF-8 form of é, which the listing must decode. The dot also
    // ends the hex escape; a hex digit in its place would be read as part of it.
    writer.add("dir/caf\xC3\xA9.txt", "12");
    const QList<ArchiveEntry> entries = ArchiveListing::listNow(write(QStringLiteral("names.zip"), writer.finish()));
    const QList<ArchiveEntry> expected = {
        {QStringLiteral("../up.txt"), 1, true},
        {QStringLiteral("/etc/abs.txt"), 0, true},
        {QStringLiteral("dir/"), 0, false},
        {QStringLiteral("dir/café.txt"), 2, true},
    };
    EXPECT_EQ(entries, expected);
    // This is where "../up.txt" would land if it were unpacked in a folder directly below the
    // temporary one.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("up.txt"))));
}

TEST_F(ArchiveListingTest, ListsTheFirst5000EntriesInDirectoryOrder) {
    Writer writer(ARCHIVE_FORMAT_ZIP);
    // Names in falling order, so a sorted listing would differ.
    for (int i = 5999; i >= 0; --i)
        writer.add(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')).toUtf8(), "");
    const QList<ArchiveEntry> entries = ArchiveListing::listBytes(writer.finish());
    // Entries past the limit are dropped without an error: of f5999 down to f0000 the first 5000
    // stay, ending at f1000. The ASSERT stops the test before first and last could touch an empty
    // list.
    ASSERT_EQ(entries.size(), ArchiveListing::kMaxEntries);
    EXPECT_EQ(entries.first().name, QStringLiteral("f5999"));
    EXPECT_EQ(entries.last().name, QStringLiteral("f1000"));
}

TEST_F(ArchiveListingTest, ZipDirectoryIsReadInOnePiece) {
    Writer writer(ARCHIVE_FORMAT_ZIP);
    for (int i = 0; i < 6000; ++i)
        writer.add(QStringLiteral("folder/entry%1.txt").arg(i).toUtf8(), "data");
    const QByteArray zip = writer.finish();
    int reads = 0;
    // Serves the ZIP from memory and counts the requests. mid clamps to the available bytes, so a
    // request past the end comes back short.
    const ZipCentralDirectory::ReadAt readAt = [&](qint64 offset, qint64 length) {
        ++reads;
        return zip.mid(offset, length);
    };
    const std::optional<ZipCentralDirectory::Place> place = ZipCentralDirectory::locate(zip.size(), readAt);
    ASSERT_TRUE(place);
    // The directory of 6000 entries is larger than the tail read to find its end record.
    ASSERT_LT(place->start, place->tailStart);
    const std::optional<QList<ArchiveEntry>> entries =
        ZipCentralDirectory::entries(ZipCentralDirectory::read(*place, readAt), *place, ArchiveListing::kMaxEntries);
    ASSERT_TRUE(entries);
    // Locating the directory and reading it may take two reads together, however many entries
    // there are. Reading entry by entry would count thousands.
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(entries->size(), ArchiveListing::kMaxEntries);
    EXPECT_EQ(entries->at(4999), (ArchiveEntry{QStringLiteral("folder/entry4999.txt"), 4, true}));
}

TEST_F(ArchiveListingTest, ZipAfterOtherDataIsListedAndOneWhoseEntriesLieOutsideItIsNot) {
    Writer writer(ARCHIVE_FORMAT_ZIP);
    // A file and a folder, so that there are two directory entries and the second can be altered
    // while the first stays valid.
    writer.add("one.txt", "1");
    writer.add("two/", "", true);
    const QByteArray zip = writer.finish();
    const QList<ArchiveEntry> expected = {{QStringLiteral("one.txt"), 1, true}, {QStringLiteral("two/"), 0, false}};
    ASSERT_EQ(ArchiveListing::listBytes(zip), expected);
    // A self-extracting program's stub before the archive moves every offset in it.
    EXPECT_EQ(ArchiveListing::listBytes(QByteArray(4096, '\x7f') + zip), expected);

    // The second entry's own header said to lie at or past the directory.
    const qsizetype second = zip.indexOf(QByteArray("PK\x01\x02", 4), zip.indexOf(QByteArray("PK\x01\x02", 4)) + 4);
    ASSERT_GT(second, 0);
    const qsizetype directory = zip.indexOf(QByteArray("PK\x01\x02", 4));
    // The first offset is the lowest that is out of bounds, the directory's own start; the other
    // lies far past the end of the data.
    for (const quint32 offset : {quint32(directory), quint32(0x7FFFFFF0)}) {
        QByteArray bad = zip;
        // Bytes 42 to 45 of a directory entry hold the offset of its local header, low byte first.
        for (int i = 0; i < 4; ++i)
            bad[second + 42 + i] = char((offset >> (8 * i)) & 0xFF);
        EXPECT_EQ(failureOf([&] { ArchiveListing::listBytes(bad); }), Reason::unreadable) << offset;
    }
    // A directory cut inside an entry's name.
    QByteArray cut = zip;
    // Byte 28 is the low byte of the name's length. It goes from 4, for "two/", to 255, which
    // reaches past the end of the directory.
    cut[second + 28] = char(0xFF);
    EXPECT_EQ(failureOf([&] { ArchiveListing::listBytes(cut); }), Reason::unreadable);
}

// Little-endian fields, for archives laid out by hand.
QByteArray le(quint64 value, int width) {
    QByteArray out;
    // Low byte first, so le(45, 2) gives 2D 00. Bits above the width are dropped; the width may be
    // at most 8.
    for (int i = 0; i < width; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

TEST_F(ArchiveListingTest, Zip64SizesAndOffsetsComeFromTheirExtraFieldAndEndRecord) {
    // One stored entry of 5 GiB whose 32-bit slots are full: its size and header offset are in
    // the ZIP64 extra field, the directory's place in the 64-bit end record. The data itself is
    // not there; the listing never reads it.
    const QByteArray name("huge.bin");
    // 5,368,709,120 bytes, more than a 32-bit field can hold.
    const quint64 size = 5ull << 30;
    // The local header: 30 fixed bytes and the 8-byte name, so the directory starts at 38. Version
    // 45 is the one that ZIP64 calls for.
    QByteArray zip = "PK\x03\x04" + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + le(0xFFFFFFFF, 4) +
                     le(0xFFFFFFFF, 4) + le(name.size(), 2) + le(0, 2) + name;
    const qsizetype directoryStart = zip.size();
    // Field id 1 with 24 bytes of content: full size, compressed size and header offset, in the
    // order the format prescribes. The two sizes are equal because the entry is stored, and the
    // offset is 0 because its header opens the file.
    const QByteArray extra = le(0x0001, 2) + le(24, 2) + le(size, 8) + le(size, 8) + le(0, 8);
    // The high byte 3 in 0x031E marks a Unix origin, which puts the file mode in the upper half of
    // the external attributes; 0100644 there means a regular file. The entry takes 46 + 8 + 28 =
    // 82 bytes.
    const QByteArray directory = "PK\x01\x02" + le(0x031E, 2) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                                 le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(name.size(), 2) + le(extra.size(), 2) +
                                 le(0, 2) + le(0, 2) + le(0, 2) + le(0100644u << 16, 4) + le(0xFFFFFFFF, 4) + name + extra;
    zip += directory;
    const qsizetype end64 = zip.size();
    // The 64-bit end record gives the directory's real size, 82, and start, 38. Its own size field
    // says 44 because it leaves out the signature and itself, 12 of the record's 56 bytes.
    zip += "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(1, 8) + le(1, 8) +
           le(directory.size(), 8) + le(directoryStart, 8);
    // The locator points to the 64-bit end record, at 38 + 82 = 120, and has to stand directly
    // before the ordinary end record.
    zip += "PK\x06\x07" + le(0, 4) + le(end64, 8) + le(1, 4);
    // Full counts, size and offset here tell a reader to take the values from the 64-bit record
    // instead.
    zip += "PK\x05\x06" + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFF, 4) +
           le(0xFFFFFFFF, 4) + le(0, 2);
    EXPECT_EQ(ArchiveListing::listBytes(zip), (QList<ArchiveEntry>{{QStringLiteral("huge.bin"), qint64(size), true}}));
}

TEST_F(ArchiveListingTest, ArchivesReadThroughAreBoundedByTheirFileSize) {
    // A plain tar of exactly the bound: one header, its data and the two end blocks.
    const qint64 dataSize = ArchiveListing::kMaxArchiveBytes - 512 - 1024;
    const QString path = m_dir.filePath(QStringLiteral("limit.tar"));
    {
        // The inner scope frees entry and archive before the file is measured and listed.
        std::unique_ptr<archive, decltype(&archive_write_free)> tar(archive_write_new(), &archive_write_free);
        archive_write_set_format_ustar(tar.get());
        ASSERT_EQ(archive_write_open_filename(tar.get(), QFile::encodeName(path).constData()), ARCHIVE_OK);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), "big.bin");
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), dataSize);
        ASSERT_EQ(archive_write_header(tar.get(), entry.get()), ARCHIVE_OK);
        const QByteArray chunk(1 << 20, '\0');
        // One 1 MiB block of zeros is written again and again, which avoids holding the whole
        // archive in memory; min shortens the last write to what is left.
        for (qint64 left = dataSize; left > 0; left -= chunk.size())
            archive_write_data(tar.get(), chunk.constData(), size_t(std::min<qint64>(left, chunk.size())));
        archive_write_close(tar.get());
    }
    // Confirms that the file came out at exactly the bound; otherwise the next two checks would
    // not test its edge.
    ASSERT_EQ(QFileInfo(path).size(), ArchiveListing::kMaxArchiveBytes);
    EXPECT_EQ(ArchiveListing::listNow(path), (QList<ArchiveEntry>{{QStringLiteral("big.bin"), dataSize, true}}));

    // The bound is inclusive: exactly that many bytes are listed, one more is refused. Closing
    // first makes sure the added byte is in the file when its size is looked at.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x", 1);
    file.close();
    EXPECT_EQ(failureOf([&] { ArchiveListing::listNow(path); }), Reason::tooLarge);
}

TEST_F(ArchiveListingTest, ZipIsBoundedByItsDirectoryOnly) {
    // A ZIP past the file bound is listed: only its directory is read.
    const QString path = m_dir.filePath(QStringLiteral("large.zip"));
    const qint64 dataSize = ArchiveListing::kMaxArchiveBytes + 1024;
    {
        std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(), &archive_write_free);
        archive_write_set_format_zip(zip.get());
        // Without this the zeros would be compressed to very little, and the file would stay far
        // below the bound it has to pass.
        archive_write_zip_set_compression_store(zip.get());
        ASSERT_EQ(archive_write_open_filename(zip.get(), QFile::encodeName(path).constData()), ARCHIVE_OK);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), "big.bin");
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), dataSize);
        ASSERT_EQ(archive_write_header(zip.get(), entry.get()), ARCHIVE_OK);
        const QByteArray chunk(1 << 20, '\0');
        for (qint64 left = dataSize; left > 0; left -= chunk.size())
            archive_write_data(zip.get(), chunk.constData(), size_t(std::min<qint64>(left, chunk.size())));
        archive_write_close(zip.get());
    }
    ASSERT_GT(QFileInfo(path).size(), ArchiveListing::kMaxArchiveBytes);
    EXPECT_EQ(ArchiveListing::listNow(path), (QList<ArchiveEntry>{{QStringLiteral("big.bin"), dataSize, true}}));

    // An end record that claims a directory past the bound is refused before anything reads it.
    QByteArray end("PK\x05\x06", 4);
    // Covers the two disk numbers and the count of entries on this disk.
    end += QByteArray(6, '\0');
    end += QByteArray("\x01\x00", 2);                               // one entry
    // Low byte first this is 0x04000000, or 67,108,864. The explicit length is needed since the
    // literal contains zero bytes.
    end += QByteArray("\x00\x00\x00\x04", 4);                       // a 64 MiB directory
    end += QByteArray(6, '\0');                                       // at 0, no comment
    // The file is only 22 bytes long, so the claimed directory cannot be there either. The reason
    // has to be tooLarge all the same, which shows that the claim is checked first.
    EXPECT_EQ(failureOf([&] { ArchiveListing::listNow(write(QStringLiteral("claims.zip"), end)); }), Reason::tooLarge);
}

// A ustar header for one file of `size` bytes, with no data after it.
QByteArray tarHeader(const char* name, qint64 size) {
    // Starting from zeros gives each shorter field its terminator and leaves unused ones empty.
    QByteArray header(512, '\0');
    // Copies a field to its fixed offset with no length check, so a caller must keep offset and
    // length within the 512 bytes.
    auto put = [&](int offset, const QByteArray& field) { std::memcpy(header.data() + offset, field.constData(), size_t(field.size())); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Eleven octal digits: 3 becomes 00000000003 and 2 GiB becomes 20000000000. Sizes of 8 GiB and
    // up would not fit.
    put(124, QByteArray::number(size, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    put(156, "0");
    // The literal is split because "\000" would be read as a single octal escape. The length is
    // given because of the zero inside.
    put(257, QByteArray("ustar\0" "00", 8));
    // The checksum is taken with its own field filled with spaces, so this comes after the other
    // fields are set and before the sum.
    header.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (const char c : header)
        sum += uchar(c);
    // Six octal digits, a zero byte and a space, the customary form of this field.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return header;
}

TEST_F(ArchiveListingTest, CompressedTarIsNotUnpackedPastItsBound) {
    // A tiny tar.gz whose entry claims 2 GiB: listing past it would unpack them all.
    std::vector<char> buffer(64 * 1024);
    size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> gz(archive_write_new(), &archive_write_free);
    // The raw format stores its single entry without any framing, so the gzip stream holds exactly
    // the tar bytes built below.
    archive_write_set_format_raw(gz.get());
    archive_write_add_filter_gzip(gz.get());
    archive_write_open_memory(gz.get(), buffer.data(), buffer.size(), &used);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_write_header(gz.get(), entry.get());
    // Just three blocks: a header, the padded data of "small", and a second header with nothing
    // after it. Going on past "huge" would run out of data, so tooLarge has to come from the
    // claimed size.
    const QByteArray tar = tarHeader("small", 3) + QByteArray(512, 'a') + tarHeader("huge", qint64(1) << 31);
    archive_write_data(gz.get(), tar.constData(), size_t(tar.size()));
    // Closing completes the gzip stream and the used count, both needed before the bytes are
    // listed.
    archive_write_close(gz.get());
    EXPECT_EQ(failureOf([&] { ArchiveListing::listBytes(QByteArray(buffer.data(), qsizetype(used))); }), Reason::tooLarge);
}

TEST_F(ArchiveListingTest, ListRunsInAWorkerAndCarriesFailures) {
    Writer writer(ARCHIVE_FORMAT_ZIP);
    writer.add("one.txt", "1");
    const QString path = write(QStringLiteral("one.zip"), writer.finish());
    EXPECT_EQ(test::await(ArchiveListing::list(path)), (QList<ArchiveEntry>{{QStringLiteral("one.txt"), 1, true}}));
    try {
        test::await(ArchiveListing::list(m_dir.filePath(QStringLiteral("none.zip"))));
        // Reached only when nothing was thrown; without it a listing of a missing file would pass
        // unnoticed.
        ADD_FAILURE() << "listed a missing file";
    } catch (const ArchiveListingError& e) {
        // Type, reason and text must all survive the way from the worker to the waiting caller.
        // The text is compared in full, so rewording the message means changing it here too.
        EXPECT_EQ(e.reason(), Reason::unreadable);
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Could not read this ZIP. It may be encrypted or damaged."));
    }
}

} // namespace
