// Pieces of text and the office readers, on documents zipped in the test.

#include "app/services/content_reader/office_text.h"
#include "app/services/content_reader/text_pieces.h"
#include "app/services/content_reader/zip_parts.h"

#include "tests/app/services/content_reader/zip_maker.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

QStringList texts(const ReaderChunks& chunks) {
    QStringList out;
    for (const ReaderChunk& chunk : chunks)
        out.append(chunk.text);
    return out;
}

TEST(TextPiecesTest, CutsAtALineBreakOrABlankPastTheMiddleElseAtTheWindow) {
    // No break at all: nothing is lost.
    const QString solid(1500, QLatin1Char('x'));
    EXPECT_EQ(TextPieces::split(solid), (QStringList{QString(1200, 'x'), QString(300, 'x')}));

    // A line break too near the start loses to a blank further on; the blank goes with neither.
    QString text = QString(500, 'a') + QLatin1Char('\n') + QString(399, 'b') + QLatin1Char(' ') + QString(600, 'c');
    QStringList pieces = TextPieces::split(text);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], QString(500, 'a') + QLatin1Char('\n') + QString(399, 'b'));
    EXPECT_EQ(pieces[1], QString(600, 'c'));

    // A line break past the middle wins over a later blank.
    text = QString(700, 'a') + QLatin1Char('\n') + QString(199, 'b') + QLatin1Char(' ') + QString(600, 'c');
    pieces = TextPieces::split(text);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], QString(700, 'a'));
    EXPECT_EQ(pieces[1], QString(199, 'b') + QLatin1Char(' ') + QString(600, 'c'));

    EXPECT_TRUE(TextPieces::split(QStringLiteral("\r \r\r  \r")).isEmpty());
    EXPECT_EQ(TextPieces::split(QStringLiteral("  one\r\ntwo  ")), QStringList{QStringLiteral("one\ntwo")});
}

TEST(TextPiecesTest, AHugeTextGivesAtMostTheLastPieceAllowed) {
    const QStringList pieces = TextPieces::split(QString(TextPieces::kPieceLength * (TextPieces::kMaxPieces + 3), 'z'));
    EXPECT_EQ(pieces.size(), TextPieces::kMaxPieces);
}

TEST(TextPiecesTest, CapKeepsTheChunkThatSpendsTheBudget) {
    ReaderChunks chunks;
    for (const qsizetype length : {200'000, 62'143, 2, 5})
        chunks.append(ReaderChunk{QString(length, QLatin1Char('q')), ReaderSource::text, {}, {}});
    const ReaderChunks kept = TextPieces::cap(chunks);
    ASSERT_EQ(kept.size(), 3); // 262,143 leaves one character of budget, so the next one is kept
    EXPECT_EQ(kept[2].text.size(), 2);
}

TEST(OfficeTextTest, WordParagraphsWithoutBlankLinesAndEntitiesDecodedOnce) {
    const QByteArray body = "<w:p><w:pPr/><w:r><w:t>Quarterly </w:t></w:r><w:r><w:t xml:space=\"preserve\">report</w:t></w:r></w:p>"
                            "<w:p><w:r><w:t>   </w:t></w:r></w:p><w:p/>"
                            "<w:p w:rsidR=\"1\"><w:r><w:t>Tom &amp;lt; Jerry &amp; co</w:t></w:r></w:p>";
    const ReaderChunks chunks = OfficeText::docx(test::docx(body));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].text, QStringLiteral("Quarterly report\nTom &lt; Jerry & co"));
    EXPECT_EQ(chunks[0].source, ReaderSource::text);
    EXPECT_FALSE(chunks[0].page);
}

TEST(OfficeTextTest, ContainersThatDoNotHoldTheirTextGiveNothing) {
    EXPECT_TRUE(OfficeText::docx("not a zip at all").isEmpty());
    const QByteArray other = test::ZipMaker().add("word/other.xml", "<w:p><w:t>hidden</w:t></w:p>").finish();
    EXPECT_TRUE(OfficeText::docx(other).isEmpty());
    EXPECT_TRUE(OfficeText::xlsx(other).isEmpty());
    EXPECT_TRUE(OfficeText::pptx(other).isEmpty());
    // Markup broken halfway keeps what came before the fault, the open paragraph's too.
    const QByteArray broken = test::ZipMaker()
                                  .add("word/document.xml", "<w:document><w:body><w:p><w:t>kept</w:t></w:p><w:p><w:t>x</w:q>")
                                  .finish();
    EXPECT_EQ(texts(OfficeText::docx(broken)), QStringList{QStringLiteral("kept\nx")});
}

TEST(OfficeTextTest, ExcelRowsJoinCellsAndSheetsComeInNameOrder) {
    const QByteArray shared = "<sst><si><t>alpha</t></si><si><r><t>be</t></r><r><t>ta</t></r></si></sst>";
    const auto sheet = [](const QByteArray& rows) { return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"; };
    const QByteArray book =
        test::ZipMaker()
            .add("xl/sharedStrings.xml", shared)
            .add("xl/worksheets/sheet2.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"))
            .add("xl/worksheets/sheet1.xml",
                 sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c><c r=\"C1\"/>"
                       "<c r=\"D1\" t=\"inlineStr\"><is><t>in &amp; line</t></is></c></row>"
                       "<row r=\"2\"><c t=\"s\"><v>7</v></c><c t=\"s\"><v>x</v></c></row>"))
            .add("xl/worksheets/sheet10.xml", sheet("<row><c t=\"str\"><f>A1</f><v>ten</v></c></row>"))
            .add("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>")
            .finish();
    const ReaderChunks chunks = OfficeText::xlsx(book);
    ASSERT_EQ(chunks.size(), 1);
    // Row 2's cells point past the shared strings: no line for it.
    EXPECT_EQ(chunks[0].text, QStringLiteral("alpha | 42 | in & line\nten\nbeta"));
}

TEST(OfficeTextTest, SlidesInNumberOrderEachWithItsNumber) {
    const auto slide = [](const QByteArray& words) {
        return "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + words +
               "</a:t></a:r></a:p><a:p><a:r><a:t>end</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    const QByteArray deck = test::ZipMaker()
                                .add("ppt/slides/slide10.xml", slide("tenth"))
                                .add("ppt/slides/slide2.xml", slide("second"))
                                .add("ppt/slides/_rels/slide2.xml.rels", "<a:t>not a slide</a:t>")
                                .add("ppt/slides/slideLayout1.xml", slide("layout"))
                                .finish();
    const ReaderChunks chunks = OfficeText::pptx(deck);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0], (ReaderChunk{QStringLiteral("second end"), ReaderSource::page, std::nullopt, 2}));
    EXPECT_EQ(chunks[1], (ReaderChunk{QStringLiteral("tenth end"), ReaderSource::page, std::nullopt, 10}));
}

// A document part that unpacks to far more than its container holds: spaces compress about a
// thousandfold, so a part of 96 MiB zips into about 100 KiB.
QByteArray bomb(qint64 partBytes, const QByteArray& lead = "<w:document><w:body><w:p><w:t>start</w:t></w:p>") {
    return test::ZipMaker()
        .add("word/document.xml", lead.size() + partBytes,
             [&](const auto& sink) {
                 sink(lead);
                 const QByteArray spaces(1 << 20, ' ');
                 for (qint64 written = 0; written < partBytes; written += spaces.size())
                     sink(spaces);
             })
        .finish();
}

TEST(ZipPartsTest, APartStopsAtItsBoundAndAllPartsAtTheFilesAllowance) {
    const QByteArray big = bomb(96 << 20);
    ASSERT_LT(big.size(), 1 << 20);
    ZipParts parts(big);
    qint64 seen = 0;
    EXPECT_TRUE(parts.read(QStringLiteral("word/document.xml"), [&seen](QByteArrayView block) {
        seen += block.size();
        return true;
    }));
    EXPECT_LE(seen, ZipParts::kMaxPartBytes);
    EXPECT_LE(parts.unpacked(), std::max(ZipParts::kSmallAllowance, qint64(big.size()) * ZipParts::kMaxRatio));

    // Reading the same part again spends the same allowance: it does not start over.
    qint64 again = 0;
    parts.read(QStringLiteral("word/document.xml"), [&again](QByteArrayView block) {
        again += block.size();
        return true;
    });
    EXPECT_LE(seen + again, std::max(ZipParts::kSmallAllowance, qint64(big.size()) * ZipParts::kMaxRatio));
    EXPECT_FALSE(parts.read(QStringLiteral("word/missing.xml"), [](QByteArrayView) { return true; }));
}

TEST(ZipPartsTest, ABombDisguisedAsADocumentGivesItsTextAndNoMore) {
    // The spaces after the first paragraph never end inside the bound: reading stops there and
    // keeps what came before.
    const ReaderChunks chunks = OfficeText::docx(bomb(96 << 20));
    EXPECT_EQ(texts(chunks), QStringList{QStringLiteral("start")});
}

TEST(ZipPartsTest, TextPastTheBudgetIsNotGathered) {
    QByteArray body;
    const QByteArray paragraph = "<w:p><w:r><w:t>" + QByteArray(999, 'w') + "</w:t></w:r></w:p>";
    for (int i = 0; i < 2000; ++i) // two million characters
        body += paragraph;
    const ReaderChunks chunks = OfficeText::docx(test::docx(body));
    qsizetype total = 0;
    for (const ReaderChunk& chunk : chunks)
        total += chunk.text.size();
    EXPECT_GE(total, TextPieces::kTextBudget);
    EXPECT_LE(total, TextPieces::kGatherLimit + TextPieces::kPieceLength);
    // The capped result is what the whole text would have given.
    const ReaderChunks capped = TextPieces::cap(chunks);
    const ReaderChunks whole = TextPieces::cap(TextPieces::chunks(
        QStringList(qsizetype(2000), QString(999, 'w')).join(QLatin1Char('\n'))));
    EXPECT_EQ(capped, whole);
}

} // namespace
} // namespace parvolan
