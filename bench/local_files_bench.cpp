// Times the local file service's folder listing, tree walk and index build against
// `find <dir> -type f | wc -l` on the same folders in the same run, and prints the medians and the
// ratio ours / find as bench lines, with the fastest and slowest run of each beside them. `find
// -type f` reads only the folders (their entries carry each file's type); ours also reads every
// file's status (size and time), so a second line sets ours beside `find -printf '%s %T@'`, which
// reads them too.
//
//   local_files_bench <folder of many files> <tree of nested folders> [runs]
#include "app/services/files/file_index.h"
#include "app/services/files/local_files_listing.h"
#include "app/services/files/local_files_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace parvolan;

namespace {

constexpr int kWholeTree = 100'000'000; // a limit no bench tree reaches

// Runs a task to its end on the event loop; the bench has nothing else to do meanwhile.
template <typename T> T awaitTask(QCoro::Task<T> task) {
    std::optional<T> value;
    [](QCoro::Task<T> work, std::optional<T>& out) -> QCoro::Task<void> { out = co_await std::move(work); }(
        std::move(task), value);
    while (!value)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*value);
}

qint64 findCount(const QString& folder, bool withStatus = false) {
    const QByteArray command = "find '" + QFile::encodeName(folder) + "' -type f" +
                               (withStatus ? " -printf '%s %T@\\n'" : "") + " | wc -l";
    FILE* pipe = ::popen(command.constData(), "r");
    if (!pipe)
        return -1;
    long long count = -1;
    if (std::fscanf(pipe, "%lld", &count) != 1)
        count = -1;
    ::pclose(pipe);
    return count;
}

double millis(const std::function<qint64()>& work, qint64& count) {
    QElapsedTimer timer;
    timer.start();
    count = work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Alternates find and ours, after one warm-up of each, so both see the same cache state.
bool compare(const char* label, const QString& folder, int runs, const std::function<qint64()>& ours) {
    qint64 expected = 0;
    qint64 got = 0;
    qint64 statted = 0;
    millis([&] { return findCount(folder); }, expected);
    millis(ours, got);
    std::vector<double> findTimes;
    std::vector<double> statTimes;
    std::vector<double> ourTimes;
    for (int i = 0; i < runs; ++i) {
        findTimes.push_back(millis([&] { return findCount(folder); }, expected));
        ourTimes.push_back(millis(ours, got));
        statTimes.push_back(millis([&] { return findCount(folder, true); }, statted));
    }
    const double findMedian = median(findTimes);
    const double statMedian = median(statTimes);
    const double ourMedian = median(ourTimes);
    const auto [ourLeast, ourMost] = std::minmax_element(ourTimes.begin(), ourTimes.end());
    const auto [findLeast, findMost] = std::minmax_element(findTimes.begin(), findTimes.end());
    std::printf("%s: %lld files; ours %.1f-%.1f ms, find %.1f-%.1f ms over %d runs\n", label,
                static_cast<long long>(got), *ourLeast, *ourMost, *findLeast, *findMost, runs);
    std::printf("bench: %s time: ours %.1f ms, find %.1f ms, ratio %.2f\n", label, ourMedian, findMedian,
                ourMedian / findMedian);
    std::printf("bench: %s time beside a find that reads each status: ours %.1f ms, find -printf %.1f ms, ratio %.2f\n",
                label, ourMedian, statMedian, ourMedian / statMedian);
    if (got != expected) {
        std::fprintf(stderr, "%s: find counted %lld files, ours %lld\n", label, static_cast<long long>(expected),
                     static_cast<long long>(got));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder of many files> <tree of nested folders> [runs]\n", argv[0]);
        return 2;
    }
    const QString flat = QFile::decodeName(argv[1]);
    const QString tree = QFile::decodeName(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const QString home = LocalFilesListing::normalisedHome();

    // list: one folder of many files, via the worker; walk: the whole tree; buildIndex: the walk
    // and the index made from it, via the worker, including dropping the index afterwards.
    std::printf("medians of %d runs each\n", runs);
    bool same = true;
    const LocalFilesService flatService(flat);
    same &= compare("list", flat, runs,
                    [&] { return qint64(awaitTask(flatService.list(flat)).size()); });
    same &= compare("walk", tree, runs,
                    [&] { return qint64(LocalFilesListing::walk(tree, kWholeTree, home).size()); });
    const LocalFilesService treeService(tree);
    same &= compare("buildIndex", tree, runs,
                    [&] { return qint64(awaitTask(treeService.buildIndex(kWholeTree)).length()); });
    return same ? 0 : 1;
}
