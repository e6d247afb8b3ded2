// Reading the tags of 1,000 audio files, ours against TagLib reading the same files in the same
// run. The files are made with ffmpeg in a temporary folder: a few of every container the
// reader knows (MP3 with ID3v2.4 and a cover, MP3 with ID3v2.3 and ID3v1, FLAC with a cover,
// M4A with a cover, Ogg Vorbis, Opus, WAVE), copied under their own names up to the count.
//
//   audio_tags_bench [--files N] [--runs N]
#include "app/services/media/audio_tags.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fileref.h>
#include <tag.h>
#include <tpropertymap.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace parvolan;

namespace {

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    return process.waitForFinished(60'000) && process.exitCode() == 0;
}

QStringList makeFiles(const QString& folder, int count) {
    const QString cover = folder + "/cover.jpg";
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=s=500x500", "-frames:v", "1", cover}))
        return {};
    struct Kind {
        const char* suffix;
        QStringList encode;
        bool cover;
    };
    const Kind kinds[] = {
        {"mp3", {"-c:a", "libmp3lame", "-id3v2_version", "4"}, true},
        {"mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1"}, false},
        {"flac", {"-c:a", "flac"}, true},
        {"m4a", {"-c:a", "aac"}, true},
        {"ogg", {"-c:a", "libvorbis"}, false},
        {"opus", {"-c:a", "libopus"}, false},
        {"wav", {"-c:a", "pcm_s16le"}, false},
    };
    QStringList originals;
    int n = 0;
    for (const Kind& kind : kinds) {
        const QString path = QStringLiteral("%1/original%2.%3").arg(folder).arg(n++).arg(kind.suffix);
        QStringList arguments{"-f", "lavfi", "-i", "sine=duration=3"};
        if (kind.cover)
            arguments += {"-i", cover, "-map", "0:a", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"};
        arguments += kind.encode;
        arguments += {"-metadata", "title=Song title", "-metadata", "artist=The Band", "-metadata", "album=An Album",
                      "-metadata", "genre=Rock", "-metadata", "track=3/12", "-metadata", "date=2020",
                      "-metadata", "comment=A comment of some length", path};
        if (!ffmpeg(arguments))
            return {};
        originals.append(path);
    }
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString& original = originals[i % originals.size()];
        const QString path = QStringLiteral("%1/f%2.%3").arg(folder).arg(i, 5, 10, QLatin1Char('0')).arg(original.section('.', -1));
        if (!QFile::copy(original, path))
            return {};
        files.append(path);
    }
    return files;
}

double oursMs(const QStringList& files, qsizetype* entries) {
    QElapsedTimer timer;
    timer.start();
    qsizetype total = 0;
    for (const QString& file : files)
        total += AudioTags::readSync(file).tags().size();
    *entries = total;
    return double(timer.nsecsElapsed()) / 1e6;
}

// TagLib reading what ours reads: every tag field and the stream's basic facts.
double tagLibMs(const QStringList& files, qsizetype* entries) {
    QElapsedTimer timer;
    timer.start();
    qsizetype total = 0;
    for (const QString& file : files) {
        const TagLib::FileRef ref(QFile::encodeName(file).constData(), true, TagLib::AudioProperties::Fast);
        if (!ref.isNull() && ref.tag())
            total += qsizetype(ref.tag()->properties().size());
    }
    *entries = total;
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int count = 1000, runs = 7;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--files")
            count = arguments[i + 1].toInt();
        else if (arguments[i] == "--runs")
            runs = arguments[i + 1].toInt();
    }
    QTemporaryDir folder;
    std::printf("making %d audio files with ffmpeg in %s\n", count, qPrintable(folder.path()));
    const QStringList files = makeFiles(folder.path(), count);
    if (files.size() != count) {
        std::fprintf(stderr, "audio_tags_bench: ffmpeg could not make the files\n");
        return 1;
    }
    std::vector<double> ours, theirs;
    qsizetype ourEntries = 0, theirEntries = 0;
    // Both read from the page cache: one untimed pass first.
    oursMs(files, &ourEntries);
    for (int run = 0; run < runs; ++run) {
        ours.push_back(oursMs(files, &ourEntries));
        theirs.push_back(tagLibMs(files, &theirEntries));
    }
    std::printf("entries per pass: ours %lld, taglib %lld\n", qlonglong(ourEntries), qlonglong(theirEntries));
    const double o = median(ours), t = median(theirs);
    std::printf("bench: audio tags time (%d files): ours %.1f ms, taglib %.1f ms, ratio %.2f\n", count, o, t, o / t);
    return 0;
}
