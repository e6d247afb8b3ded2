/*
 * Checks how the viewer's text reader turns a file into pieces to show. The static steps are
 * tested on their own first: decode makes a string from bytes, cut makes pieces from a string, and
 * read returns the pieces of a path with a flag for a file over the limit. The last test drives
 * whole reader objects through their states, where a path alone starts nothing and warmth is what
 * sets the load going.
 */
#include "app/presentation/viewers/velk_text_reader.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Reduces pieces to their lengths in UTF-16 units, so the cutting tests can compare boundaries
// without spelling out thousands of characters.
QList<int> sizes(const QList<TextPiece>& pieces) {
    QList<int> out;
    for (const TextPiece& piece : pieces)
        out.append(int(piece.text.size()));
    return out;
}

TEST(TextReaderTest, ProseBecomesParagraphsWithHeadingsAndCodeKeepsItsLines) {
    // A heading needs a space after its hashes, and seven hashes are too many, so both of those
    // lines stay prose with their hashes kept. The line of a space and a tab counts as blank: it
    // ends a paragraph and makes no piece of its own.
    const QString markdown = QStringLiteral("# Title\nbody line\n\n#no heading\n \t\n####### seven\n\n\nlast");
    EXPECT_EQ(VelkTextReader::cut(markdown, false),
              (QList<TextPiece>{{QStringLiteral("Title"), true, false},
                                {QStringLiteral("body line"), false, true},
                                {QStringLiteral("#no heading"), false, true},
                                {QStringLiteral("####### seven"), false, true},
                                {QStringLiteral("last"), false, true}}));
    // As code, blank lines are content: the text stays in one piece and carries neither flag.
    EXPECT_EQ(VelkTextReader::cut(QStringLiteral("a\n\n\nb"), true),
              (QList<TextPiece>{{QStringLiteral("a\n\n\nb"), false, false}}));
    // Empty text gives no pieces at all, not one empty piece.
    EXPECT_TRUE(VelkTextReader::cut(QString(), false).isEmpty());
}

TEST(TextReaderTest, LongLinesAndLongParagraphsAreCutIntoPiecesOfAtMostThreeThousandUnits) {
    // A line with no place to break is cut at the limit itself: 7000 = 3000 + 3000 + 1000.
    EXPECT_EQ(sizes(VelkTextReader::cut(QString(7000, QLatin1Char('x')), false)), (QList<int>{3000, 3000, 1000}));
    // Only the paragraph's last piece carries its gap.
    const QList<TextPiece> prose = VelkTextReader::cut(QString(7000, QLatin1Char('x')), false);
    EXPECT_FALSE(prose.at(0).gap);
    EXPECT_TRUE(prose.at(2).gap);
    // Whole lines are kept together while they fit.
    const QString line(1000, QLatin1Char('y'));
    // Two lines and the newline between them take 2001 units. A third would need 3002, over the
    // limit, so the cut falls after the second line. The newline at the cut belongs to neither
    // piece: 2001 + 2001 is one less than the 4003 units put in.
    EXPECT_EQ(sizes(VelkTextReader::cut(QStringList(4, line).join(QLatin1Char('\n')), true)), (QList<int>{2001, 2001}));
}

TEST(TextReaderTest, BytesDecodeAsUtf8OrByTheirByteOrderMarkAndCrLfBecomesLf) {
    // Only the pair CR LF is folded; a CR on its own stays in the text.
    EXPECT_EQ(VelkTextReader::decode(QByteArray("a\r\nb\rc")), QStringLiteral("a\nb\rc"));
    // The byte ff cannot occur in UTF-8. It becomes one replacement character and the text around
    // it survives.
    EXPECT_EQ(VelkTextReader::decode(QByteArray("ok \xff end")), QStringLiteral("ok \uFFFD end"));
    const QString text = QStringLiteral("Grüße\r\n日本");
    QByteArray utf16le("\xff\xfe", 2);
    // size() counts UTF-16 units of two bytes each, hence the doubling.
    utf16le.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(VelkTextReader::decode(utf16le), QStringLiteral("Grüße\n日本"));
    EXPECT_EQ(VelkTextReader::decode(QByteArray("\xef\xbb\xbfhi")), QStringLiteral("hi"));
}

TEST(TextReaderTest, AtMostOneMebibyteIsReadAndALongerFileSaysSo) {
    QTemporaryDir dir;
    const QString exact = dir.filePath(QStringLiteral("exact.txt"));
    const QString longer = dir.filePath(QStringLiteral("longer.log"));
    // One file is exactly at the limit and the other a single byte over it, which pins the flag
    // from both sides.
    for (const auto& [path, size] : {std::pair{exact, VelkTextReader::kReadBytes}, std::pair{longer, VelkTextReader::kReadBytes + 1}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'z'));
    }
    const TextDocument whole = VelkTextReader::read(exact, false);
    EXPECT_FALSE(whole.truncated);
    qint64 read = 0;
    for (const TextPiece& piece : whole.pieces)
        read += piece.text.size();
    // Each z is one byte and one unit, and there are no line breaks to drop, so the lengths of the
    // pieces must add up to the bytes read.
    EXPECT_EQ(read, VelkTextReader::kReadBytes);
    EXPECT_TRUE(VelkTextReader::read(longer, true).truncated);
    EXPECT_THROW(VelkTextReader::read(dir.filePath(QStringLiteral("missing.txt")), false), std::exception);
    // The answer comes from the name: .log counts as code and .txt does not.
    EXPECT_TRUE(VelkTextReader::isCode(longer));
    EXPECT_FALSE(VelkTextReader::isCode(exact));
}

TEST(TextReaderTest, APageReadsOnlyOnceItIsWarmAndAnUnreadableFileFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.md"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Hello\nworld");
    }
    VelkTextReader reader;
    QSignalSpy states(&reader, &VelkTextReader::stateChanged);
    reader.setPath(path);
    // Running the pending events gives a load the chance to start, so the idle state below means
    // that none was queued.
    test::drainEvents();
    EXPECT_EQ(reader.state(), QStringLiteral("idle"));
    reader.setWarm(true);
    // wait only notices signals sent after it begins, so the state is looked at too, for a load
    // that has already finished.
    ASSERT_TRUE(states.wait(5000) || reader.state() == QStringLiteral("ready"));
    while (reader.state() == QStringLiteral("loading"))
        ASSERT_TRUE(states.wait(5000));
    EXPECT_EQ(reader.state(), QStringLiteral("ready"));
    EXPECT_EQ(reader.pieces().size(), 2);

    VelkTextReader missing;
    QSignalSpy failed(&missing, &VelkTextReader::stateChanged);
    missing.setPath(dir.filePath(QStringLiteral("gone.txt")));
    missing.setWarm(true);
    // One change of state need not be the last, so the state is read again after each signal.
    while (missing.state() == QStringLiteral("loading"))
        ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(missing.state(), QStringLiteral("failed"));
}

} // namespace
