// Copies through the workspace's operation queue, side by side with cp -r of the same data:
//
//   bench: workspace copy time (10000 small files): ours <x> s, cp -r <y> s, ratio <x/y>
//   bench: workspace copy rate (one <n> GiB file): ours <x> MiB/s, cp -r <y> MiB/s, ratio <x/y>
//
// The large file is 4 GiB when the folder has room for it and two copies with 4 GiB to spare,
// else 1 GiB (the line says which). Each copy is removed before the next run; the runs alternate
// between ours and cp (each side first in turn), after one untimed round of each, and the
// medians are printed. The source is read once beforehand, so both copy from the page cache.
//
//   workspace_ops_bench <folder> [--runs N]
#include "app/core/async/task.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/presentation/workspace/velk_workspace_ops.h"
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <QCoroTask>

#include <sys/statvfs.h>

#include <cstdio>
#include <vector>

using namespace parvolan;
using bench::median;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

bool writeFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    for (qint64 i = 0; i < qint64(block.size()); i += 4096)
        block[i] = char(i / 4096);
    for (qint64 left = size; left > 0; left -= block.size())
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    return true;
}

void readOnce(const QString& path) {
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat -- \"$0\" >/dev/null"), path});
}

double cpSeconds(const QString& source, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), source, target});
    return timer.nsecsElapsed() / 1e9;
}

double oursSeconds(VelkWorkspaceOps& ops, const QString& source, const QString& into) {
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<QStringList> copying = ops.copyIntoTask({source}, into, false);
    const QStringList made = QCoro::waitFor(std::move(copying));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (made.size() != 1)
        std::fprintf(stderr, "the copy through the queue made %lld items\n", static_cast<long long>(made.size()));
    return seconds;
}

void removeItem(const QString& path) {
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    QProcess::execute(QStringLiteral("sync"), {});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: workspace_ops_bench <folder> [--runs N]\n");
        return 2;
    }
    const QString root = QDir(args[1]).absolutePath();
    int runs = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    QDir().mkpath(root + QStringLiteral("/small"));
    for (int i = 0; i < 10'000; ++i)
        writeFile(QStringLiteral("%1/small/f%2.txt").arg(root).arg(i, 5, 10, QLatin1Char('0')), 1 + (i * 37) % 4096);
    struct statvfs room {};
    ::statvfs(QFile::encodeName(root).constData(), &room);
    const qint64 free = qint64(room.f_bavail) * qint64(room.f_frsize);
    const qint64 large = free > 12 * kGiB ? 4 * kGiB : kGiB;
    const QString big = root + QStringLiteral("/big.bin");
    if (!writeFile(big, large)) {
        std::fprintf(stderr, "could not write the large file\n");
        return 1;
    }
    QProcess::execute(QStringLiteral("sync"), {});
    readOnce(big);

    // The index is not what is measured: a refresh after each copy builds an empty one.
    VelkWorkspace workspace(root, {.loader = [](int) -> Task<FileIndex> { co_return FileIndex(); }});
    VelkWorkspaceOps& ops = *workspace.ops();
    const QString into = root + QStringLiteral("/into");
    QDir().mkpath(into);

    std::vector<double> oursSmall, cpSmall, oursBig, cpBig;
    // The first copies after the data is made run slower, whichever tool makes them (up to
    // twice as long here): round -1 is one untimed round of each side, so they land on neither.
    for (int run = -1; run < runs; ++run) {
        // Which side goes first alternates, so neither always meets the other's write-back.
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side + run + 2) % 2 == 0;
            std::vector<double>& small = ours ? oursSmall : cpSmall;
            std::vector<double>& large = ours ? oursBig : cpBig;
            small.push_back(ours ? oursSeconds(ops, root + QStringLiteral("/small"), into)
                                 : cpSeconds(root + QStringLiteral("/small"), into + QStringLiteral("/small")));
            removeItem(into + QStringLiteral("/small"));
            large.push_back(ours ? oursSeconds(ops, big, into) : cpSeconds(big, into + QStringLiteral("/big.bin")));
            removeItem(into + QStringLiteral("/big.bin"));
        }
        if (run < 0) {
            for (std::vector<double>* times : {&oursSmall, &cpSmall, &oursBig, &cpBig})
                times->clear();
            continue;
        }
        std::printf("run %d: small ours %.2f s, cp %.2f s; large ours %.2f s, cp %.2f s\n", run + 1, oursSmall.back(),
                    cpSmall.back(), oursBig.back(), cpBig.back());
    }
    const double os = median(oursSmall), cs = median(cpSmall);
    std::printf("bench: workspace copy time (10000 small files): ours %.2f s, cp -r %.2f s, ratio %.2f\n", os, cs, os / cs);
    const double mib = double(large) / (1024 * 1024);
    const double ob = mib / median(oursBig), cb = mib / median(cpBig);
    std::printf("bench: workspace copy rate (one %lld GiB file): ours %.0f MiB/s, cp -r %.0f MiB/s, ratio %.2f\n",
                static_cast<long long>(large / kGiB), ob, cb, ob / cb);
    removeItem(root + QStringLiteral("/small"));
    removeItem(big);
    return 0;
}
