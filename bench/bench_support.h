// What several benchmarks share: the median of their runs, a folder of notes, a folder of
// photos with detail for decoders to work on, and ffmpeg scaling photos one process per file as
// the reference.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <deque>
#include <memory>
#include <vector>

namespace parvolan::bench {

// Resident and peak resident memory of this process ("VmRSS:", "VmHWM:"), in KiB; -1 when unknown.
inline qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A folder of `count` small notes; one that holds them already is kept as it is.
inline bool makeNotes(const QString& folder, int count) {
    if (QDir(folder).exists() && QDir(folder).count() >= uint(count + 2))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/note-%2.txt").arg(folder).arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("A line of text in a note.\n");
    }
    return true;
}

// Photos of 1600 × 1200 with some detail, so the decoder has real work.
inline bool makePhotos(const QString& folder, int count) {
    QImage photo(1600, 1200, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        photo.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        QPainter painter(&photo);
        for (int line = 0; line < 60; ++line)
            painter.drawLine(line * 27, 0, 1600 - line * 13, 1200);
        painter.end();
        if (!photo.save(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0')), "JPEG", 85))
            return false;
    }
    return true;
}

// Seconds for the ffmpeg tool to scale each photo to `width` into `out`, one process per
// file, at most `parallel` at a time.
inline double ffmpegSeconds(const QString& tool, const QStringList& photos, int width, const QString& out,
                            int parallel) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    std::deque<QString> waiting(photos.begin(), photos.end());
    std::vector<std::unique_ptr<QProcess>> running;
    QElapsedTimer timer;
    timer.start();
    int index = 0;
    while (!waiting.empty() || !running.empty()) {
        while (!waiting.empty() && int(running.size()) < parallel) {
            auto process = std::make_unique<QProcess>();
            process->start(tool, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-y"), QStringLiteral("-i"), waiting.front(), QStringLiteral("-vf"),
                                  QStringLiteral("scale=%1:-2").arg(width), QStringLiteral("-q:v"), QStringLiteral("3"),
                                  QStringLiteral("%1/t%2.jpg").arg(out).arg(index++)});
            waiting.pop_front();
            running.push_back(std::move(process));
        }
        running.front()->waitForFinished(-1);
        running.erase(running.begin());
    }
    return timer.nsecsElapsed() / 1e9;
}

// The photo benches' common start: "--files N" and "--runs N" from the arguments, ffmpeg found,
// and `files` photos written into "<work>/photos". Nothing (with the reason printed under
// `name`) when ffmpeg is missing or the photos cannot be written.
struct PhotoRun {
    int files = 1000;
    int runs = 3;
    QString ffmpeg;
    QStringList paths;
};

inline std::optional<PhotoRun> preparePhotoRun(const char* name, const QStringList& arguments, const QTemporaryDir& work) {
    PhotoRun run;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--files"))
            run.files = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--runs"))
            run.runs = arguments[i + 1].toInt();
    }
    run.ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (run.ffmpeg.isEmpty()) {
        std::fprintf(stderr, "%s: ffmpeg is not installed\n", name);
        return std::nullopt;
    }
    const QString photos = work.filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    if (!makePhotos(photos, run.files)) {
        std::fprintf(stderr, "%s: cannot write the photos\n", name);
        return std::nullopt;
    }
    for (const QString& file : QDir(photos).entryList(QDir::Files, QDir::Name))
        run.paths << photos + QLatin1Char('/') + file;
    return run;
}

} // namespace parvolan::bench
