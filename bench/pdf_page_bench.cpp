// The PDF page's first page of a 300-page document against `pdftoppm -f 1 -l 1` drawing the same
// page at the same width. Each run opens a fresh copy of the file, so neither side finds it
// already open; ours is timed from asking for the page to its picture, as the page's image
// provider draws it in the running program, pdftoppm from starting the process until it has
// written its picture (its process start and font set-up included, which the program pays once).
//   pdf_page_bench [runs]

#include "app/presentation/viewers/velk_pdf_images.h"
#include "bench/bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace parvolan;

namespace {

constexpr int kPages = 300;
constexpr int kWidth = 1200; // the page's width on a wide window

// A text document of `kPages` A4 pages, each with its number, a heading and a column of lines.
bool makePdf(const QString& path) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    QFont body = painter.font();
    body.setPointSize(11);
    for (int page = 0; page < kPages; ++page) {
        if (page > 0 && !writer.newPage())
            return false;
        painter.setFont(body);
        painter.drawText(200, 300, QStringLiteral("Chapter %1").arg(page + 1));
        for (int line = 0; line < 45; ++line)
            painter.drawText(200, 500 + line * 60,
                             QStringLiteral("Line %1 of page %2: the quick brown fox jumps over the lazy dog.")
                                 .arg(line + 1)
                                 .arg(page + 1));
    }
    return painter.end();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) {
        std::fprintf(stderr, "pdf_page_bench: pdftoppm is missing (Debian package poppler-utils)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("book.pdf"));
    if (!makePdf(original)) {
        std::fprintf(stderr, "pdf_page_bench: could not write the document\n");
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        const QString copy = dir.filePath(QStringLiteral("book-%1.pdf").arg(run));
        QFile::copy(original, copy);
        QElapsedTimer timer;
        timer.start();
        const QImage page = VelkPdfImages::render(copy, 0, kWidth);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (page.isNull()) {
            std::fprintf(stderr, "pdf_page_bench: the page was not drawn\n");
            return 1;
        }
        QProcess process;
        timer.restart();
        process.start(pdftoppm, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                 QStringLiteral("-scale-to-x"), QString::number(kWidth), QStringLiteral("-scale-to-y"),
                                 QStringLiteral("-1"), QStringLiteral("-png"), copy, dir.filePath(QStringLiteral("out"))});
        if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
            std::fprintf(stderr, "pdf_page_bench: pdftoppm failed\n");
            return 1;
        }
        theirs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double a = bench::median(ours);
    const double b = bench::median(theirs);
    std::printf("bench: first page of a %d-page PDF time: ours %.1f ms, pdftoppm -f 1 -l 1 %.1f ms, ratio %.2f\n",
                kPages, a, b, a / b);
    return 0;
}
