// Search as you type on "My files" over a large index, beside plocate (or locate) on the same
// files:
//
//   bench: files search keystroke time (100000 files): ours <x> ms, plocate <y> ms, ratio <x/y>
//
// Ours is timed from the keystroke (the search text changing) until the page has laid out its
// new list (laid out anew, or found to be the one it shows), for each prefix of a word typed letter by letter; the reference is one
// `plocate -i -c` over a database of the same files, per prefix. When neither plocate nor
// locate is installed the line says so and shows ours alone, over the same names held in memory.
//
//   files_search_bench [--files N] [--runs N]
#include "app/presentation/workspace/velk_workspace.h"
#include "app/presentation/workspace/velk_workspace_page.h"
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace parvolan;

namespace {

// Names as a home holds them: notes, photos and reports over many folders.
QString nameOf(int i) {
    static const char* kStems[] = {"note", "holiday", "report", "invoice", "draft", "track", "scan", "photo"};
    static const char* kExtensions[] = {".txt", ".jpg", ".pdf", ".md", ".mp3", ".png"};
    return QStringLiteral("%1-%2%3").arg(QLatin1String(kStems[i % 8])).arg(i, 6, 10, QLatin1Char('0'))
        .arg(QLatin1String(kExtensions[(i / 8) % 6]));
}

QString folderOf(const QString& root, int i) {
    return QStringLiteral("%1/f%2").arg(root).arg(i / 500, 3, 10, QLatin1Char('0'));
}

// The prefixes of a word as it is typed.
const QStringList kTyped{"r", "re", "rep", "repo", "repor", "report", "report-0", "report-00"};

double oursPerKeystroke(VelkWorkspace& workspace, VelkWorkspacePage& page) {
    std::vector<double> times;
    for (const QString& text : kTyped) {
        QEventLoop loop;
        const QMetaObject::Connection laidOut =
            QObject::connect(&page, &VelkWorkspacePage::contentChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        workspace.dockSearch()->setText(text);
        loop.exec();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        QObject::disconnect(laidOut);
    }
    workspace.dockSearch()->setText(QString());
    return bench::median(times);
}

double referencePerKeystroke(const QString& tool, const QString& database) {
    std::vector<double> times;
    for (const QString& text : kTyped) {
        QElapsedTimer clock;
        clock.start();
        QProcess::execute(tool, {QStringLiteral("-d"), database, QStringLiteral("-i"), QStringLiteral("-c"), text});
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int files = 100'000;
    int runs = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--files")); at > 0 && at + 1 < args.size())
        files = std::max(1, args[at + 1].toInt());
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    QString tool = QStandardPaths::findExecutable(QStringLiteral("plocate"));
    if (tool.isEmpty())
        tool = QStandardPaths::findExecutable(QStringLiteral("locate"));
    const QString updatedb = QStandardPaths::findExecutable(QStringLiteral("updatedb"));

    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("home"));
    const bool onDisk = !tool.isEmpty() && !updatedb.isEmpty();
    LocalEntries entries;
    entries.reserve(files);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (int i = 0; i < files; ++i) {
        const QString folder = folderOf(root, i);
        const QString path = folder + u'/' + nameOf(i);
        if (onDisk) {
            if (i % 500 == 0)
                QDir().mkpath(folder);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                return 1;
            }
        }
        entries.append(LocalEntry::make(path, false, 1, when.addSecs(i)));
    }
    const FileIndex index = FileIndex::build(root, entries);
    auto loader = [index](int) -> Task<FileIndex> { co_return index; };
    VelkWorkspace workspace(root, {.loader = loader});
    QCoro::waitFor(workspace.refresh());
    VelkWorkspacePage page;
    page.setWorkspace(&workspace);
    page.setWidth(1440);
    page.setActive(true);

    std::vector<double> ours;
    for (int run = 0; run < runs; ++run)
        ours.push_back(oursPerKeystroke(workspace, page));
    const double oursMs = bench::median(ours);

    if (!onDisk) {
        std::printf("bench: files search keystroke time (%d files): ours %.2f ms, plocate/locate not installed "
                    "(no reference on this machine)\n",
                    files, oursMs);
        return 0;
    }
    const QString database = work.filePath(QStringLiteral("files.db"));
    if (QProcess::execute(updatedb, {QStringLiteral("-l"), QStringLiteral("0"), QStringLiteral("-U"), root,
                                     QStringLiteral("-o"), database})
        != 0) {
        std::fprintf(stderr, "updatedb failed\n");
        return 1;
    }
    std::vector<double> reference;
    for (int run = 0; run < runs; ++run)
        reference.push_back(referencePerKeystroke(tool, database));
    const double referenceMs = bench::median(reference);
    std::printf("bench: files search keystroke time (%d files): ours %.2f ms, %s %.2f ms, ratio %.2f\n", files, oursMs,
                qPrintable(QFileInfo(tool).fileName()), referenceMs, referenceMs > 0 ? oursMs / referenceMs : 0.0);
    return 0;
}
