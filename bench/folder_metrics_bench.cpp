// Folder metrics of a large tree, timed side by side with `du -sb` on the same tree in the same
// run, so the ratio holds on any machine. Both are measured warm (the tree is read once before
// timing) and alternately, and the median of several runs is reported.
//
//   folder_metrics_bench [--files N] [--runs N]
#include "app/services/files/folder_metrics_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace parvolan;

namespace {

// Builds a throwaway tree of small files whose count and total size it knows, then times
// FolderMetricsService and du over it. The first pass of each warms the caches, and the service's
// answer must be complete and match the bytes written, or the bench stops before timing. After
// that the two take turns for the chosen number of runs, and the medians and their ratio are
// printed. The service answers through the Qt event loop, so the application object must exist
// before anything is measured.
constexpr int kTopFolders = 20;
constexpr int kSubFolders = 40;

// What makeTree really created; main checks the service's byte total against it and derives the
// entry budget from its counts.
struct Tree {
    qint64 files = 0;
    qint64 folders = 0;
    qint64 fileBytes = 0;
};

// <tree>/tNN/sNN/fNNNN: files spread evenly over kTopFolders × kSubFolders folders, each a
// few dozen bytes, so the walk (not the disk's read speed) is what is measured.
std::optional<Tree> makeTree(const QString& tree, qint64 files) {
    Tree made;
    // Rounded up, so the folders always have room for all files. 200,000 files give 250 in each of
    // the 800 folders; 801 files give 2 each, which fills 400 folders and leaves one file for the
    // next.
    const qint64 perFolder = (files + kTopFolders * kSubFolders - 1) / (kTopFolders * kSubFolders);
    const QByteArray content(128, 'x');
    for (int top = 0; top < kTopFolders && made.files < files; ++top) {
        for (int sub = 0; sub < kSubFolders && made.files < files; ++sub) {
            const QString folder = QStringLiteral("%1/t%2/s%3").arg(tree).arg(top).arg(sub);
            if (!QDir().mkpath(folder))
                return std::nullopt;
            // The first subfolder of each top folder also brings the top folder into being, so it
            // counts as two. The tree's own folder is not counted.
            made.folders += sub == 0 ? 2 : 1;
            const QByteArray prefix = QFile::encodeName(folder) + "/f";
            for (qint64 i = 0; i < perFolder && made.files < files; ++i) {
                const QByteArray name = prefix + QByteArray::number(i);
                const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0)
                    return std::nullopt;
                // Sizes run from 1 to 97 bytes and start over, which stays within the 128 bytes of
                // content: file 96 gets 97 bytes, file 97 gets 1.
                const int size = int(made.files % 97) + 1;
                // A short write counts as a failure, since fileBytes must be exact for the later
                // check. The descriptor is closed either way.
                const bool written = ::write(fd, content.constData(), size) == size;
                ::close(fd);
                if (!written)
                    return std::nullopt;
                made.fileBytes += size;
                ++made.files;
            }
        }
    }
    return made;
}

// Runs one load on the event loop to its end.
FolderMetrics measure(const QString& root, const QString& tree, int entryBudget) {
    FolderMetricsService::Options options;
    options.entryBudget = entryBudget;
    FolderMetricsService service(root, options);
    std::optional<FolderMetrics> answer;
    std::exception_ptr failure;
    // Bridges the coroutine to plain code by putting its result or exception into the locals
    // above. The lambda captures nothing and takes all it needs as parameters, which live on in
    // the coroutine after the lambda object is gone; the loop below keeps the referenced locals
    // alive until one of them is set.
    [](QCoro::Task<FolderMetrics> work, std::optional<FolderMetrics>& out, std::exception_ptr& error) -> QCoro::Task<void> {
        try {
            out = co_await std::move(work);
        } catch (...) {
            error = std::current_exception();
        }
    }(service.load(tree), answer, failure);
    // Sleeps until an event arrives instead of spinning, so the waiting itself takes little
    // processor time from the measured work.
    while (!answer && !failure)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
    return *answer;
}

// Waits for du without a time limit. Its output is the size, a tab and the path, so the part
// before the tab is the answer; nothing is returned if du fails.
std::optional<qint64> du(const QString& tree) {
    QProcess process;
    process.start(QStringLiteral("du"), {QStringLiteral("-sb"), tree});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().split('\t').value(0).toLongLong();
}

// Takes a copy so the caller's order survives the sort. An even count averages the middle two: 1,
// 3, 5, 9 gives 4. The list must not be empty, which main ensures with at least one run.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The fallback applies only when the name or its value is absent; text that is no number reads as
// 0, which main raises to 1.
int intArgument(const QStringList& args, const QString& name, int fallback) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int fileCount = std::max(1, intArgument(args, QStringLiteral("--files"), 200'000));
    const int runs = std::max(1, intArgument(args, QStringLiteral("--runs"), 7));

    // Removed with everything in it when main returns, on the error paths too.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/parvolan-metrics-bench-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "folder_metrics_bench: no temporary folder\n");
        return 1;
    }
    const QString tree = root.path() + QStringLiteral("/tree");
    std::printf("making %d files under %s\n", fileCount, qPrintable(tree));
    const std::optional<Tree> made = makeTree(tree, fileCount);
    if (!made) {
        std::fprintf(stderr, "folder_metrics_bench: could not make the tree\n");
        return 1;
    }
    // The default entry budget of 100,000 would answer a larger tree partially; the bench wants
    // the whole walk, so it allows every entry the tree holds.
    const int entryBudget = std::max(100'000, int(made->files + made->folders) + 1);
    std::printf("%lld files in %lld folders, %lld bytes of file content\n", qlonglong(made->files),
                qlonglong(made->folders), qlonglong(made->fileBytes));
    std::printf("entry budget raised to %d for this run (default 100000) so the whole tree is measured\n",
                entryBudget);

    try {
        // Warm the caches for both before timing anything.
        const FolderMetrics first = measure(root.path(), tree, entryBudget);
        const std::optional<qint64> duBytes = du(tree);
        if (!duBytes) {
            std::fprintf(stderr, "folder_metrics_bench: du -sb failed\n");
            return 1;
        }
        std::printf("metrics (%lld items, %lld bytes, %s); du -sb %lld bytes (du adds the folders' own sizes)\n",
                    qlonglong(first.itemCount), qlonglong(first.totalBytes), first.partial ? "partial" : "complete",
                    qlonglong(*duBytes));
        // Only file content is compared, as du's figure includes the folders themselves. A partial
        // or wrong walk would make the timing meaningless.
        if (first.partial || first.totalBytes != made->fileBytes) {
            std::fprintf(stderr, "folder_metrics_bench: the metrics do not match the tree\n");
            return 1;
        }

        std::vector<double> ours;
        std::vector<double> theirs;
        QElapsedTimer timer;
        // Taking turns within each run spreads a slow spell of the machine over both sides.
        for (int run = 0; run < runs; ++run) {
            timer.start();
            // The time covers setting up a new service as well as the walk, just as du's time
            // covers starting its process.
            measure(root.path(), tree, entryBudget);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.start();
            du(tree);
            theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
            std::printf("run %d: metrics %.1f ms, du -sb %.1f ms\n", run + 1, ours.back(), theirs.back());
        }
        const double oursMedian = median(ours);
        const double theirsMedian = median(theirs);
        // A ratio below 1 means the service was faster than du.
        std::printf("bench: folder metrics time: ours %.1f ms, du -sb %.1f ms, ratio %.2f\n", oursMedian, theirsMedian,
                    oursMedian / theirsMedian);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folder_metrics_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
