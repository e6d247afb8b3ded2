// The host's content reader over pictures, PDFs and a video made in the test: printed text
// drawn with QPainter, a PDF written with Qt's PDF writer, frames encoded by ffmpeg.

#include "host/reader/pdf_pages.h"
#include "host/reader/reader_channel.h"
#include "toolkit/messenger.h"

#include "tests/support/test_env.h"

#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Line i has its baseline at y = 120 + 110 * i, so the default 500-pixel height holds four lines
// (the last at 450) and a fifth, at 560, falls outside. A caller that passes a lower size has to
// count again: at 300 pixels two lines fit, with baselines at 120 and 230.
QImage printedText(const QStringList& lines, QSize size = QSize(1400, 500)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(60, 120 + int(i) * 110), lines[i]);
    return image;
}

// A PNG whose header claims `side` x `side` pixels, followed by a few rows of data: enough for a
// decoder to size its picture and start.
QByteArray claimedHugePng(quint32 side) {
    // Lays out one PNG chunk: length, type, data, checksum, with both numbers big-endian as PNG
    // wants them. The length counts the data alone, while the checksum runs over type and data
    // together, hence the joined `body`.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out;
        const quint32 length = qToBigEndian(quint32(data.size()));
        out.append(reinterpret_cast<const char*>(&length), 4);
        const QByteArray body = type + data;
        out += body;
        const quint32 crc = qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
        out.append(reinterpret_cast<const char*>(&crc), 4);
        return out;
    };
    QByteArray header;
    const quint32 big = qToBigEndian(side);
    header.append(reinterpret_cast<const char*>(&big), 4).append(reinterpret_cast<const char*>(&big), 4);
    // The explicit length keeps the zero bytes: read as a C string, the literal would end after
    // its first byte and the header would come out too short.
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8-bit gray, no interlace
    // A row is one filter byte (0, no filter) and one byte per gray pixel, so four rows for a side
    // of 30,000 are 4 * 30,001 = 120,004 bytes, far fewer than the header promises.
    const QByteArray rows(4 * (side + 1), '\0');
    QByteArray packed(int(compressBound(uLong(rows.size()))), '\0');
    // Goes into compress() as the room available and comes back as the bytes used; the buffer is
    // then cut to that, or unused bytes would end up inside the IDAT chunk.
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()));
    packed.truncate(qsizetype(packedSize));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", {});
}

// GoogleTest builds a new fixture for each test, so each has an empty folder of its own: names may
// repeat between tests, and a file one test wrote is not there for the next.
class ReaderChannelTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(ReaderChannelTest, APhotoOfPrintedTextGivesItsLinesAndNoLabels) {
    ASSERT_TRUE(printedText({QStringLiteral("INVOICE 4711"), QStringLiteral("Harbour Street")}).save(path(QStringLiteral("sign.png"))));
    const QVariantMap answer = ReaderChannel::photo(path(QStringLiteral("sign.png")));
    const QString text = answer.value(QStringLiteral("text")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("INVOICE 4711"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Harbour Street"))) << text.toStdString();
    // One line break for two lines: they are joined by it, with none after the last.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    // The key has to be there with an empty string list; a missing key would give an invalid
    // QVariant, which does not compare equal.
    EXPECT_EQ(answer.value(QStringLiteral("labels")), QVariant(QStringList()));
}

TEST_F(ReaderChannelTest, WhatIsNotAReadablePictureGivesAnEmptyAnswer) {
    QFile text(path(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words, not a picture");
    text.close();
    // The name ends in .png but the content is plain text, so the extension alone must not make it
    // a picture. The next two cases are a path with no file and a folder.
    EXPECT_EQ(ReaderChannel::photo(text.fileName()), QVariantMap());
    EXPECT_EQ(ReaderChannel::photo(path(QStringLiteral("missing.png"))), QVariantMap());
    EXPECT_EQ(ReaderChannel::photo(m_dir.path()), QVariantMap());
    // 30,000 pixels a side would take gigabytes decoded whole: refused, not decoded.
    QFile huge(path(QStringLiteral("huge.png")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(claimedHugePng(30'000));
    huge.close();
    EXPECT_EQ(ReaderChannel::photo(huge.fileName()), QVariantMap());
}

// Writes one page per entry, texts first and then scans; an empty string still takes a page. The
// painter is declared after the writer and so is destroyed first, which ends the document: the
// file is complete once this returns, not before.
void writeReaderPdf(const QString& file, const QList<QImage>& scans, const QStringList& texts) {
    QPdfWriter writer(file);
    writer.setResolution(150);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(28);
    painter.setFont(font);
    bool first = true;
    for (const QString& line : texts) {
        // The writer already stands on a page when painting begins, so the first entry must not
        // ask for another, or the document would open with a blank page.
        if (!std::exchange(first, false))
            writer.newPage();
        painter.drawText(QPoint(100, 300), line);
    }
    for (const QImage& scan : scans) {
        if (!std::exchange(first, false))
            writer.newPage();
        // Drawn one image pixel to one dot at 150 dots per inch: a scan 1200 pixels wide covers 8
        // inches. Its words are in the file as pixels, not as text.
        painter.drawImage(QRect(QPoint(0, 0), scan.size()), scan);
    }
}

TEST_F(ReaderChannelTest, PdfPagesGiveTheirTextAndScansTheirRecognisedText) {
    const QString typed = path(QStringLiteral("typed.pdf"));
    writeReaderPdf(typed, {}, {QStringLiteral("Quarterly figures"), QString(), QStringLiteral("Closing remarks")});
    QStringList pages = ReaderChannel::pdf(typed, 400).value(QStringLiteral("pages")).toStringList();
    ASSERT_EQ(pages.size(), 3);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Quarterly figures"))) << pages.join(QLatin1Char('|')).toStdString();
    // The blank page keeps its place in the list, so an index still tells the page number.
    EXPECT_TRUE(pages[1].trimmed().isEmpty());
    EXPECT_TRUE(pages[2].contains(QStringLiteral("Closing remarks")));
    EXPECT_EQ(ReaderChannel::pdf(typed, 2).value(QStringLiteral("pages")).toStringList().size(), 2);
    // Asking for no pages still answers with the key and an empty list, unlike the empty map
    // expected for a file that cannot be read.
    EXPECT_EQ(ReaderChannel::pdf(typed, 0), (QVariantMap{{QStringLiteral("pages"), QStringList()}}));

    const QString scan = path(QStringLiteral("scan.pdf"));
    writeReaderPdf(scan, {printedText({QStringLiteral("RECEIPT 2026")}, QSize(1200, 300))}, {});
    pages = ReaderChannel::pdf(scan, 400).value(QStringLiteral("pages")).toStringList();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("RECEIPT 2026"))) << pages[0].toStdString();

    EXPECT_EQ(ReaderChannel::pdf(path(QStringLiteral("sign.png")), 400), QVariantMap());
}

// A PDF of `pages` pages, all drawing one shared line of text: a million pages' worth of
// objects in about 60 MB, written straight out.
bool writeManyPagePdf(const QString& file, int pages) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QList<qint64> offsets;
    qint64 at = 0;
    // Numbers objects by the order of the calls: the offset is noted first, so the list's new size
    // is the object's number, starting at 1. The references below are written out by hand (2
    // pages, 3 font, 4 shared text, pages from 5 on), so moving or adding a call breaks them.
    const auto object = [&](const QByteArray& body) {
        offsets.append(at);
        const QByteArray text = QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        at += out.write(text);
    };
    at += out.write("%PDF-1.4\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    kids.reserve(qsizetype(pages) * 10);
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(i + 5) + " 0 R ";
    // The page size and the font stand here once and are inherited by the pages, which keeps each
    // of the million page objects short.
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids +
           "] /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArray line = "BT /F1 24 Tf 72 720 Td (Ledger sheet) Tj ET";
    // The length covers the drawing commands alone; the line break before `endstream` is not part
    // of it.
    object("<< /Length " + QByteArray::number(line.size()) + " >>\nstream\n" + line + "\nendstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    // Taken after the last object and before the table is written, as `startxref` must give the
    // byte where the table begins.
    const qint64 xref = at;
    QByteArray table = "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // Entries must be exactly 20 bytes, since readers find them by multiplying: ten digits of
    // offset, ten more characters with the blank before the line break. Object 1 follows the
    // 9-byte file header, so its entry starts with 0000000009.
    for (const qint64 offset : std::as_const(offsets))
        table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    table += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
    return out.write(table) == table.size();
}

TEST_F(ReaderChannelTest, AMillionPagesAreReadOnlyToThePagesAskedFor) {
    const QString many = path(QStringLiteral("ledger.pdf"));
    ASSERT_TRUE(writeManyPagePdf(many, 1'000'000));
    const QStringList pages = ReaderChannel::pdf(many, 400).value(QStringLiteral("pages")).toStringList();
    ASSERT_EQ(pages.size(), 400);
    // The pages share one text, so these two checks show that the first and the 400th were read,
    // not which pages of the file they are.
    EXPECT_TRUE(pages.first().contains(QStringLiteral("Ledger sheet"))) << pages.first().toStdString();
    EXPECT_TRUE(pages.last().contains(QStringLiteral("Ledger sheet")));
}

TEST_F(ReaderChannelTest, ALongDocumentStopsAtItsTimeLimit) {
    const QString many = path(QStringLiteral("many.pdf"));
    QStringList texts;
    for (int i = 0; i < 30; ++i)
        texts.append(QStringLiteral("page %1").arg(i));
    writeReaderPdf(many, {}, texts);
    // Each look at the clock moves it a second on: the text pass gets through nine pages.
    auto now = std::chrono::steady_clock::time_point();
    // Captures the time by reference, so copies of the clock would still move the same time on,
    // and the test waits for nothing real.
    const auto clock = [&now] { return now += std::chrono::seconds(1); };
    PdfPages::Limits limits;
    limits.textTime = std::chrono::seconds(10);
    const std::optional<QStringList> pages = PdfPages::read(many, limits, {}, clock);
    ASSERT_TRUE(pages);
    // With 30 pages written, it is the limit that ends the reading, not the document. The 9
    // depends on how often the reader asks for the time: another look at the clock in there can
    // change it.
    EXPECT_EQ(pages->size(), 9);
}

TEST_F(ReaderChannelTest, VideoFramesFromTheMiddleOfEvenSlicesInBatches) {
    // Three captions, four seconds each.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(printedText({QStringLiteral("CHAPTER %1").arg(i + 1)}, QSize(960, 540)).save(path(QStringLiteral("f%1.png").arg(i))));
    const QString video = path(QStringLiteral("talk.mp4"));
    QProcess ffmpeg;
    // Without a shell, `f%d.png` reaches ffmpeg as its own numbering pattern. The rate before `-i`
    // is the input's, one picture in four seconds; the one after it is the output's, so each
    // picture is repeated for 20 frames. yuv420p needs even sides, which 960 x 540 has.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-framerate"),
                                            QStringLiteral("1/4"), QStringLiteral("-i"), path(QStringLiteral("f%d.png")),
                                            QStringLiteral("-r"), QStringLiteral("5"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("yuv420p"), video});
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const QVariantMap first = ReaderChannel::video(video, 0, 2, 4000, 40);
    EXPECT_EQ(first.value(QStringLiteral("total")).toLongLong(), 3);
    // The margin allows for a frame more or less at the end: at 5 frames a second one lasts 200
    // ms.
    EXPECT_NEAR(first.value(QStringLiteral("duration")).toDouble(), 12000, 300);
    const QVariantList frames = first.value(QStringLiteral("frames")).toList();
    ASSERT_EQ(frames.size(), 2);
    const qint64 duration = first.value(QStringLiteral("duration")).toLongLong();
    // The middle of slice i of three is duration * (2i + 1) / 6: about 2000, 6000 and 10000 ms
    // here, each two seconds away from a change of caption. Worked out from the reported duration,
    // it can be compared exactly.
    EXPECT_EQ(frames[0].toMap().value(QStringLiteral("at")).toLongLong(), duration / 6);
    EXPECT_EQ(frames[1].toMap().value(QStringLiteral("at")).toLongLong(), duration * 3 / 6);
    EXPECT_TRUE(frames[0].toMap().value(QStringLiteral("text")).toString().contains(QStringLiteral("CHAPTER 1")));
    EXPECT_TRUE(frames[1].toMap().value(QStringLiteral("text")).toString().contains(QStringLiteral("CHAPTER 2")));

    // Six frames are asked for from index 2, but only one of the three is left; a start at 3, the
    // total, gives an empty list and no error.
    const QVariantList rest = ReaderChannel::video(video, 2, 6, 4000, 40).value(QStringLiteral("frames")).toList();
    ASSERT_EQ(rest.size(), 1);
    EXPECT_TRUE(rest[0].toMap().value(QStringLiteral("text")).toString().contains(QStringLiteral("CHAPTER 3")));
    EXPECT_TRUE(ReaderChannel::video(video, 3, 6, 4000, 40).value(QStringLiteral("frames")).toList().isEmpty());

    // No such file was written. The answer still carries `frames` and `total`, but no `duration`.
    EXPECT_EQ(ReaderChannel::video(path(QStringLiteral("f0.png.txt")), 0, 6, 4000, 40),
              (QVariantMap{{QStringLiteral("frames"), QVariantList()}, {QStringLiteral("total"), 0}}));
}

TEST_F(ReaderChannelTest, TheChannelAnswersNullWithoutAPathAndKnowsOnlyItsMethods) {
    // Declared first and so destroyed last: the reader and the channel are both built on its two
    // ends.
    toolkit::Messenger messenger;
    ReaderChannel reader(messenger.hostEnd());
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/reader"));
    EXPECT_FALSE(test::await(channel.call(QStringLiteral("photo"), QVariantMap())).isValid());
    // Here the path comes as a bare string; it counts only under the `path` key of a map.
    EXPECT_FALSE(test::await(channel.call(QStringLiteral("pdf"), QStringLiteral("/a.pdf"))).isValid());
    EXPECT_THROW(test::await(channel.call(QStringLiteral("translate"), QVariantMap())), toolkit::MissingPluginException);
    // With a path given, a missing file answers an empty map, which is a valid value and so can be
    // told from the null above.
    EXPECT_EQ(test::await(channel.call(QStringLiteral("pdf"), QVariantMap{{QStringLiteral("path"), path(QStringLiteral("none.pdf"))}})),
              QVariant(QVariantMap()));
}

} // namespace
