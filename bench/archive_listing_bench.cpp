// The archive page's listing of a 2 GiB ZIP against `unzip -l` and `zipinfo -1` on the same
// file. The ZIP holds 20,000 stored entries of zeros, written sparse, so making it costs little
// disk; every lister reads only its directory. Ours stops at the page's 5000 entries, the others
// list all: each does what its user asked for. Ours runs in this process, the others each start
// one.
//   archive_listing_bench [runs]

#include "app/services/viewers/archive_listing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace parvolan;

namespace {

constexpr int kEntries = 20'000;
constexpr quint32 kEntrySize = 107'374; // 20,000 of them make 2 GiB

void put16(QByteArray& out, quint32 value) {
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}

void put32(QByteArray& out, quint32 value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

bool makeZip(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray zeros(kEntrySize, '\0');
    const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), kEntrySize));
    QByteArray directory;
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray name = QStringLiteral("set%1/file%2.bin").arg(i / 1000, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0')).toUtf8();
        const auto offset = quint32(file.pos());
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 10);                  // version needed
        put16(local, 0);                   // flags
        put16(local, 0);                   // stored
        put32(local, 0);                   // time and date
        put32(local, crc);
        put32(local, kEntrySize);
        put32(local, kEntrySize);
        put16(local, quint32(name.size()));
        put16(local, 0);
        local += name;
        file.write(local);
        // The data stays a hole: zeros that take no disk.
        file.seek(file.pos() + kEntrySize);

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, kEntrySize);
        put32(directory, kEntrySize);
        put16(directory, quint32(name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += name;
    }
    const auto directoryOffset = quint32(file.pos());
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, kEntries);
    put16(end, kEntries);
    put32(end, quint32(directory.size()));
    put32(end, directoryOffset);
    put16(end, 0);
    return file.write(directory) == directory.size() && file.write(end) == end.size();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    if (!makeZip(path)) {
        std::fprintf(stderr, "archive_listing_bench: could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("made %s: %lld bytes, %d entries\n", qPrintable(path), QFile(path).size(), kEntries);

    std::vector<double> ours;
    std::vector<double> unzipTimes;
    std::vector<double> zipinfoTimes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<ArchiveEntry> entries = ArchiveListing::listNow(path);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (entries.size() != ArchiveListing::kMaxEntries) {
            std::fprintf(stderr, "archive_listing_bench: listed %lld entries\n", qlonglong(entries.size()));
            return 1;
        }

        // Both of Info-ZIP's listers, each once per round: zipinfo -1 prints names alone and is
        // the faster of the two.
        for (auto* tool : {&unzipTimes, &zipinfoTimes}) {
            const bool names = tool == &zipinfoTimes;
            QProcess lister;
            lister.setStandardOutputFile(QProcess::nullDevice());
            timer.restart();
            lister.start(names ? QStringLiteral("zipinfo") : QStringLiteral("unzip"),
                         {names ? QStringLiteral("-1") : QStringLiteral("-l"), path});
            if (!lister.waitForFinished(120'000) || lister.exitCode() != 0) {
                std::fprintf(stderr, "archive_listing_bench: %s failed\n", names ? "zipinfo -1" : "unzip -l");
                return 1;
            }
            tool->push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("run %d: ours %.1f ms, unzip -l %.1f ms, zipinfo -1 %.1f ms\n", run + 1, ours.back(),
                    unzipTimes.back(), zipinfoTimes.back());
    }
    const double o = median(ours);
    const double u = median(unzipTimes);
    const double z = median(zipinfoTimes);
    std::printf("bench: 2 GiB zip listing time: ours %.1f ms, unzip -l %.1f ms, ratio %.2f\n", o, u, o / u);
    std::printf("bench: 2 GiB zip listing time: ours %.1f ms, zipinfo -1 %.1f ms, ratio %.2f (at most 1.0)\n", o, z, o / z);
    return 0;
}
