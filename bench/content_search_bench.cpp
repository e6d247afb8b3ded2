// Indexing and searching what files hold, beside Recoll on the same files and ripgrep for
// plain words. Prints:
//   bench: content index time (N files): ours <x> s, recollindex <y> s, ratio <x/y>
//   bench: content index peak memory (N files): ours <x> MB, recollindex <y> MB, ratio <x/y>
//   bench: content index size (N files): ours <x> MB, recoll <y> MB, ratio <x/y>
//   bench: content query time (ten words): ours <x> ms, recollq <y> ms, ratio <x/y>
//   bench: content query time against rg (ten words): ours <x> ms, rg -l <y> ms, ratio <x/y>
// The files are text, Markdown and CSV notes with a few photos (read by name only here). Both
// indexers run as child processes, so their peak memory is their own (wait4's maxrss); recollq
// and rg are separate programs per query, and their start-up counts, as it does for a person.
//   content_search_bench --files N --runs R
//   content_search_bench --index <folder> <database>   (the child that indexes)
//   content_search_bench --corpus <folder> N             (the files alone)
//   content_search_bench --search <database> R          (our ten queries alone, R times)
#include "app/services/content_search/ask_indexer.h"
#include "app/services/content_search/content_index.h"
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

namespace parvolan::bench {
namespace {

// The words of text files, as the content reader reads plain text; other kinds by name only.
class BenchReader : public ContentReading {
public:
    std::optional<QList<ContentChunk>> read(const QString& path, AskKind kind, qint64, const KeepGoing&) override {
        if (kind != AskKind::document && kind != AskKind::any)
            return QList<ContentChunk>{};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open");
        return QList<ContentChunk>{{ContentSource::text, QString::fromUtf8(file.read(262'144)), std::nullopt, std::nullopt}};
    }
};

class CoolLoad : public DeviceLoadSource {
public:
    DeviceLoad load() override { return {}; }
};

int indexChild(const QString& folder, const QString& database) {
    AskIndexer indexer(database, {folder}, std::make_unique<BenchReader>(), std::make_unique<CoolLoad>());
    QObject::connect(&indexer, &AskIndexer::stateChanged, [&indexer] {
        const AskIndexState s = indexer.state();
        if (!s.walking && s.files > 0 && s.read == s.files)
            QCoreApplication::quit();
    });
    indexer.start();
    return QCoreApplication::exec();
}

struct Measured {
    double seconds = 0;
    double peakMb = 0;
    bool ok = false;
};

Measured runMeasured(const QStringList& args, bool quiet = true) {
    std::vector<QByteArray> bytes;
    for (const QString& arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Measured measured;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            measured.peakMb = usage.ru_maxrss / 1024.0;
        }
    }
    measured.seconds = timer.nsecsElapsed() / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    return measured;
}

qint64 bytesUnder(const QString& path) {
    qint64 total = 0;
    QFileInfo info(path);
    if (info.isFile())
        return info.size();
    for (QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QStringList vocabularyOf(QRandomGenerator& random) {
    QStringList vocabulary;
    for (int i = 0; i < 5000; ++i) {
        QString word;
        const int length = 3 + random.bounded(8);
        for (int c = 0; c < length; ++c)
            word += QChar(u'a' + random.bounded(26));
        vocabulary.append(word);
    }
    return vocabulary;
}

// The ten words searched for: common enough to be in many files.
QStringList probeWords() {
    QRandomGenerator random(69);
    return vocabularyOf(random).mid(100, 10);
}

// Our ten queries against an index, in milliseconds for all ten.
double searchTen(ContentIndex& index, const QStringList& probes) {
    QElapsedTimer timer;
    timer.start();
    for (const QString& word : probes) {
        const ContentResults results = index.search(word, 20, {});
        if (results.inside.isEmpty() && results.names.isEmpty())
            std::fprintf(stderr, "content_search_bench: nothing found for %s\n", qPrintable(word));
    }
    return timer.nsecsElapsed() / 1e6;
}

bool makeCorpus(const QString& root, int files, QStringList& probes) {
    QRandomGenerator random(69);
    const QStringList vocabulary = vocabularyOf(random);
    probes = vocabulary.mid(100, 10);
    const QStringList kinds{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("csv")};
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/Documents/f%2").arg(root).arg(i / 200);
        QDir().mkpath(folder);
        if (i % 500 == 499) {
            QImage photo(64, 64, QImage::Format_RGB32);
            photo.fill(QColor::fromRgb(random.generate()));
            if (!photo.save(QStringLiteral("%1/p%2.png").arg(folder).arg(i)))
                return false;
            continue;
        }
        QFile file(QStringLiteral("%1/n%2.%3").arg(folder).arg(i).arg(kinds.at(i % 3)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray text;
        for (int w = 0; w < 200; ++w)
            text += vocabulary.at(static_cast<int>(std::min<quint32>(4999, random.bounded(70'000) / (1 + random.bounded(14)))))
                        .toLatin1() + (w % 12 == 11 ? "\n" : " ");
        file.write(text);
    }
    return true;
}

constexpr int queryRounds = 5;

int benchMain(int files, int runs) {
    QTemporaryDir work;
    const QString corpus = work.filePath(QStringLiteral("corpus"));
    QStringList probes;
    if (!makeCorpus(corpus, files, probes)) {
        std::fprintf(stderr, "content_search_bench: the files could not be made\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString recollindex = QStandardPaths::findExecutable(QStringLiteral("recollindex"));
    const QString recollq = QStandardPaths::findExecutable(QStringLiteral("recollq"));
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));

    std::vector<double> oursTime, oursPeak, theirsTime, theirsPeak;
    qint64 oursSize = 0, theirsSize = 0;
    for (int run = 0; run < runs; ++run) {
        const QString db = work.filePath(QStringLiteral("ours-%1/index.db").arg(run));
        QDir().mkpath(QFileInfo(db).absolutePath());
        const Measured ours = runMeasured({self, QStringLiteral("--index"), corpus, db});
        if (!ours.ok) {
            std::fprintf(stderr, "content_search_bench: our indexer failed\n");
            return 1;
        }
        oursTime.push_back(ours.seconds);
        oursPeak.push_back(ours.peakMb);
        oursSize = bytesUnder(QFileInfo(db).absolutePath());
        if (!recollindex.isEmpty()) {
            const QString conf = work.filePath(QStringLiteral("recoll-%1").arg(run));
            QDir().mkpath(conf);
            QFile config(conf + QStringLiteral("/recoll.conf"));
            if (config.open(QIODevice::WriteOnly))
                config.write(("topdirs = " + corpus + "\nloglevel = 1\nidxflushmb = 50\n").toUtf8());
            config.close();
            const Measured theirs = runMeasured({recollindex, QStringLiteral("-c"), conf, QStringLiteral("-z")});
            theirsTime.push_back(theirs.seconds);
            theirsPeak.push_back(theirs.peakMb);
            theirsSize = bytesUnder(conf + QStringLiteral("/xapiandb"));
        }
    }
    const auto line = [files](const char* what, const char* unit, double ours, const char* other, double theirs) {
        if (theirs > 0)
            std::printf("bench: content index %s (%d files): ours %.2f %s, %s %.2f %s, ratio %.2f\n", what, files, ours, unit,
                        other, theirs, unit, ours / theirs);
        else
            std::printf("bench: content index %s (%d files): ours %.2f %s, %s not installed\n", what, files, ours, unit, other);
    };
    line("time", "s", median(oursTime), "recollindex", median(theirsTime));
    line("peak memory", "MB", median(oursPeak), "recollindex", median(theirsPeak));
    line("size", "MB", oursSize / 1e6, "recoll", theirsSize / 1e6);

    ContentIndex index(work.filePath(QStringLiteral("ours-0/index.db")));
    std::vector<double> oursQuery, recollQuery, rgQuery;
    // Rounds of the ten queries apart from the indexing runs: one round alone would time only
    // the first query after opening, before the index's pages are in memory.
    for (int round = 0; round < std::max(runs, queryRounds); ++round) {
        const double ours = searchTen(index, probes);
        double recoll = 0, grep = 0;
        for (const QString& word : std::as_const(probes)) {
            if (!recollq.isEmpty())
                recoll += runMeasured({recollq, QStringLiteral("-c"), work.filePath(QStringLiteral("recoll-0")),
                                       QStringLiteral("-b"), word}).seconds * 1000;
            if (!rg.isEmpty())
                grep += runMeasured({rg, QStringLiteral("-l"), word, corpus}).seconds * 1000;
        }
        oursQuery.push_back(ours);
        recollQuery.push_back(recoll);
        rgQuery.push_back(grep);
    }
    const double ours = median(oursQuery);
    if (!recollq.isEmpty())
        std::printf("bench: content query time (ten words): ours %.2f ms, recollq %.2f ms, ratio %.3f\n", ours,
                    median(recollQuery), ours / median(recollQuery));
    if (!rg.isEmpty())
        std::printf("bench: content query time against rg (ten words): ours %.2f ms, rg -l %.2f ms, ratio %.3f\n", ours,
                    median(rgQuery), ours / median(rgQuery));
    return 0;
}

} // namespace
} // namespace parvolan::bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--index"))
        return parvolan::bench::indexChild(args.at(2), args.at(3));
    // The bench's files alone, to index with --index and search with --search.
    if (args.size() == 4 && args.at(1) == QLatin1String("--corpus")) {
        QStringList probes;
        return parvolan::bench::makeCorpus(args.at(2), args.at(3).toInt(), probes) ? 0 : 1;
    }
    // Our queries alone on an index made with --index, for a profiler.
    if (args.size() == 4 && args.at(1) == QLatin1String("--search")) {
        parvolan::ContentIndex index(args.at(2));
        const QStringList probes = parvolan::bench::probeWords();
        for (int run = 0; run < args.at(3).toInt(); ++run)
            std::printf("bench: content query time (ten words): ours %.2f ms\n", parvolan::bench::searchTen(index, probes));
        return 0;
    }
    int files = 20000;
    int runs = 3;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--files"))
            files = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
    }
    return parvolan::bench::benchMain(files, runs);
}
