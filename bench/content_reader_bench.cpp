// How long the content reader takes for one file of each kind the index reads, against a tool
// that gets the same file's raw text out where one is installed: unzip -p for the office
// documents' XML, pdftotext for PDF pages, rg for plain text. Photos and videos have no such
// tool here (no Tesseract command), so their lines give ours alone. The files are made in a
// temporary folder: a 256 KiB note, a Word document of 2,000 paragraphs, a workbook of 5,000
// rows, a deck of 50 slides, a 50-page PDF, a 1600 x 1200 photo of printed text and a 20 s video
// of captions.
//   content_reader_bench [runs]

#include "app/services/content_reader/content_reader.h"
#include "app/services/content_reader/office_text.h"
#include "app/services/content_reader/text_pieces.h"
#include "bench/bench_support.h"
#include "host/reader/reader_channel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace parvolan;

namespace {

// Entries go into the archive in the order given, one regular file each. The result is false when
// the archive can't be opened at that path or its close doesn't report ARCHIVE_OK.
bool writeZip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries) {
    // The deleter frees the archive on the early return as well as at the end.
    std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(zip.get());
    if (archive_write_open_filename(zip.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const auto& [name, data] : entries) {
        // A fresh entry per file keeps one file's metadata out of the next. Name, type and size
        // have to be set before the header is written, as libarchive takes them from the entry at
        // that point and accepts only that many bytes of data.
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), data.size());
        archive_write_header(zip.get(), entry.get());
        archive_write_data(zip.get(), data.constData(), size_t(data.size()));
    }
    // Closing writes the zip's central directory, without which readers can't list the entries.
    // The deleter would close it too, but its result would be lost.
    return archive_write_close(zip.get()) == ARCHIVE_OK;
}

// The same number gives the same text, so the files are alike from one invocation to the next. The
// words hold no XML special characters, so callers can paste them between tags unescaped, and
// "harbour" is the word rg counts in the note.
QByteArray sentence(int i) {
    return "Paragraph " + QByteArray::number(i) + " of the harbour report lists cranes, berths and tides.";
}

// Black on white at 48 pixels; line i has its baseline at 100 + 80 * i, so two lines sit at 100
// and 180.
QImage printed(const QStringList& lines, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(60, 100 + int(i) * 80), lines[i]);
    return image;
}

// Stops with false at the first file that fails. The video comes last because it is encoded from
// pictures saved just before it, and it needs ffmpeg on the path.
bool makeFiles(const QDir& dir) {
    QFile note(dir.filePath(QStringLiteral("note.txt")));
    if (!note.open(QIODevice::WriteOnly))
        return false;
    // Lines are written whole, so the note ends at kPlainHeadBytes or less than one line past it.
    for (int i = 0; note.size() < ContentReader::kPlainHeadBytes; ++i)
        note.write(sentence(i) + '\n');
    note.close();

    QByteArray body;
    for (int i = 0; i < 2000; ++i)
        body += "<w:p><w:r><w:t>" + sentence(i) + "</w:t></w:r></w:p>";
    QByteArray rows;
    QByteArray shared = "<sst>";
    // Row numbers count from 1 but shared strings from 0, so the strings must be added in the
    // order of the rows. For i = 47 the row is 48 and its cells are shared string 47 ("item 47"),
    // the number 141 and the inline text "bin 7", which covers three ways a cell can hold its
    // value.
    for (int i = 0; i < 5000; ++i) {
        shared += "<si><t>item " + QByteArray::number(i) + "</t></si>";
        rows += "<row r=\"" + QByteArray::number(i + 1) + "\"><c t=\"s\"><v>" + QByteArray::number(i) +
                "</v></c><c><v>" + QByteArray::number(i * 3) + "</v></c><c t=\"inlineStr\"><is><t>bin " +
                QByteArray::number(i % 40) + "</t></is></c></row>";
    }
    shared += "</sst>";
    QList<QPair<QByteArray, QByteArray>> slides;
    // Slide i takes sentences 10 * i to 10 * i + 7, so slide 3 has 30 to 37 and no two slides
    // share one.
    for (int i = 1; i <= 50; ++i) {
        QByteArray slide = "<p:sld>";
        for (int line = 0; line < 8; ++line)
            slide += "<a:p><a:r><a:t>" + sentence(i * 10 + line) + "</a:t></a:r></a:p>";
        slides.append({"ppt/slides/slide" + QByteArray::number(i) + ".xml", slide + "</p:sld>"});
    }
    // unzip -p prints each entry of an archive, so a part added here becomes work for the
    // reference tool too.
    if (!writeZip(dir.filePath(QStringLiteral("report.docx")),
                  {{"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"}}) ||
        !writeZip(dir.filePath(QStringLiteral("stock.xlsx")),
                  {{"xl/sharedStrings.xml", shared},
                   {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}}) ||
        !writeZip(dir.filePath(QStringLiteral("deck.pptx")), slides))
        return false;

    QPdfWriter writer(dir.filePath(QStringLiteral("book.pdf")));
    // Set before the painter starts, since the coordinates below are in dots of this resolution.
    writer.setResolution(150);
    QPainter painter(&writer);
    for (int page = 0; page < 50; ++page) {
        // The painter opens the first page itself; a call for page 0 too would leave a blank page
        // in front and make 51.
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 40; ++line)
            painter.drawText(100, 150 + line * 40, QString::fromLatin1(sentence(page * 40 + line)));
    }
    // Ending the painter completes the PDF on disk.
    painter.end();

    if (!printed({QStringLiteral("HARBOUR OFFICE"), QStringLiteral("Berth 12 opens at 6")}, QSize(1600, 1200))
             .save(dir.filePath(QStringLiteral("photo.png"))))
        return false;
    // ffmpeg's %d pattern reads consecutive numbers, so the names must run from f0 without a gap.
    for (int i = 0; i < 5; ++i) {
        if (!printed({QStringLiteral("CHAPTER %1").arg(i + 1)}, QSize(960, 540)).save(dir.filePath(QStringLiteral("f%1.png").arg(i))))
            return false;
    }
    QProcess ffmpeg;
    // An option before -i applies to the input and one after it to the output: at 1/4 frame a
    // second each picture lasts 4 s, so five make 20 s, and -r 5 repeats them to about 100 frames.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-framerate"),
                                            QStringLiteral("1/4"), QStringLiteral("-i"), dir.filePath(QStringLiteral("f%d.png")),
                                            QStringLiteral("-r"), QStringLiteral("5"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("yuv420p"), dir.filePath(QStringLiteral("talk.mp4"))});
    // waitForFinished is also false when ffmpeg can't be started or runs past two minutes.
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0;
}

// Wall-clock time, so waiting on the disk or on a child process counts: 1,500,000 ns comes back as
// 1.5.
double timedMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The time includes starting the process, and waiting ends after two minutes. Output goes to the
// null device, so collecting it adds nothing to the figure.
double toolMs(const QString& tool, const QStringList& arguments) {
    return timedMs([&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(tool, arguments);
        process.waitForFinished(120'000);
    });
}

struct Kind {
    QString name;
    std::function<void()> ours;
    QString reference; // empty: none installed
    // This path, not the label above, decides whether main runs and prints a comparison: the label
    // is filled in even when the tool isn't found.
    QString tool;
    QStringList arguments;
};

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform while the application object is built, so this has to come first. It
    // lets the bench paint text without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that isn't a number reads as 0 and is raised to 1, so each list of times has at least
    // one value for the median.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    // Removes the folder and its files when main ends, so it must outlive the timed runs.
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    if (!makeFiles(dir)) {
        std::fprintf(stderr, "content_reader_bench: could not make the files\n");
        return 1;
    }
    const auto at = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // The returned closure copies path and read because it runs long after this call has returned.
    // Loading the file, extracting its text and capping the pieces all fall inside the timed work.
    const auto office = [](const QString& path, ReaderChunks (*read)(const QByteArray&)) {
        return [path, read] { (void)TextPieces::cap(read(ContentReader::whole(path))); };
    };
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QList<Kind> kinds = {
        {QStringLiteral("text"),
         [&] {
             const ContentReader::Head head = ContentReader::head(at("note.txt"));
             (void)ContentReader::plain(head.bytes, head.truncated);
         },
         QStringLiteral("rg -c"), QStandardPaths::findExecutable(QStringLiteral("rg")),
         {QStringLiteral("-c"), QStringLiteral("harbour"), at("note.txt")}},
        {QStringLiteral("docx"), office(at("report.docx"), &OfficeText::docx), QStringLiteral("unzip -p"), unzip,
         {QStringLiteral("-p"), at("report.docx")}},
        {QStringLiteral("xlsx"), office(at("stock.xlsx"), &OfficeText::xlsx), QStringLiteral("unzip -p"), unzip,
         {QStringLiteral("-p"), at("stock.xlsx")}},
        {QStringLiteral("pptx"), office(at("deck.pptx"), &OfficeText::pptx), QStringLiteral("unzip -p"), unzip,
         {QStringLiteral("-p"), at("deck.pptx")}},
        {QStringLiteral("pdf of 50 pages"), [&] { (void)ReaderChannel::pdf(at("book.pdf"), 400); },
         QStringLiteral("pdftotext"), QStandardPaths::findExecutable(QStringLiteral("pdftotext")),
         {at("book.pdf"), QStringLiteral("-")}},
        {QStringLiteral("photo"), [&] { (void)ReaderChannel::photo(at("photo.png")); }, {}, {}, {}},
        {QStringLiteral("video of 20 s"), [&] { (void)ReaderChannel::video(at("talk.mp4"), 0, 40, 4000, 40); }, {}, {}, {}},
    };
    for (const Kind& kind : kinds) {
        std::vector<double> ours;
        std::vector<double> theirs;
        // Ours and the tool take turns within a run, so a change in the machine's load tends to
        // touch both.
        for (int run = 0; run < runs; ++run) {
            ours.push_back(timedMs(kind.ours));
            if (!kind.tool.isEmpty())
                theirs.push_back(toolMs(kind.tool, kind.arguments));
        }
        const double a = bench::median(ours);
        if (kind.tool.isEmpty()) {
            std::printf("bench: content reader %s time: ours %.1f ms (no reference tool installed)\n",
                        qPrintable(kind.name), a);
        } else {
            // Below 1 means ours was faster: 30 ms against 60 ms prints 0.50.
            const double b = bench::median(theirs);
            std::printf("bench: content reader %s time: ours %.1f ms, %s %.1f ms, ratio %.2f\n", qPrintable(kind.name), a,
                        qPrintable(kind.reference), b, a / b);
        }
    }
    return 0;
}
