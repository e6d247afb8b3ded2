// Time from "cast" to the renderer's first request for the media, on two virtual hosts with a
// real renderer (bench/cast_start_bench.sh): ours is the renderer session's start (the
// description read again, Stop, SetAVTransportURI, Play), the reference the same three SOAP
// actions sent by curl one after another. Each is timed until the media server sees the
// renderer's first request; medians of the runs.
//
//   cast_start_bench <file> <runs>
#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/dlna_finder.h"
#include "app/services/cast/dlna_http.h"
#include "app/services/cast/dlna_session.h"
#include "bench/two_host_bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace parvolan;

namespace {

// Takes a copy, so the caller's order of runs stays as it was. For an even count it gives the
// upper of the two middle values: the third smallest of four. The list must not be empty, which
// main ensures with at least one run.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The three actions as curl sends them, in one shell run.
QStringList curlScript(const QTemporaryDir& dir, const DlnaDevice& device, const QString& media) {
    // Each SOAP body goes into a file in `dir`, and the script gets one curl line for each action.
    // The shell starts a line only when the one before has ended, which keeps Stop,
    // SetAVTransportURI and Play in order. The files are read as the script runs, so `dir` must
    // outlive the process; the next run overwrites them.
    const QString didl = dlnaDidl(QStringLiteral("Film"), QStringLiteral("video/mp4"), media);
    const QList<std::pair<QString, DlnaArguments>> actions{
        {QStringLiteral("Stop"), {{QStringLiteral("InstanceID"), QStringLiteral("0")}}},
        {QStringLiteral("SetAVTransportURI"),
         {{QStringLiteral("InstanceID"), QStringLiteral("0")}, {QStringLiteral("CurrentURI"), media},
          {QStringLiteral("CurrentURIMetaData"), didl}}},
        {QStringLiteral("Play"), {{QStringLiteral("InstanceID"), QStringLiteral("0")}, {QStringLiteral("Speed"), QStringLiteral("1")}}},
    };
    QString script;
    for (const auto& [action, arguments] : actions) {
        const QString body = dir.filePath(action + QStringLiteral(".xml"));
        QFile out(body);
        out.open(QIODevice::WriteOnly);
        out.write(dlnaSoapBody(DlnaService::kAvTransport, action, arguments));
        out.close();
        script += QStringLiteral("curl -s -o /dev/null -H 'content-type: text/xml; charset=\"utf-8\"' "
                                 "-H 'SOAPACTION: \"%1#%2\"' --data-binary @%3 %4\n")
                      .arg(DlnaService::kAvTransport, action, body, device.avTransport.toString());
    }
    return {QStringLiteral("-c"), script};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: cast_start_bench <file> <runs>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number reads as 0 and becomes one run, so the medians have a value to
    // work with.
    const int runs = std::max(1, QByteArray(argv[2]).toInt());

    DlnaFinder finder;
    finder.look();
    bench::waitFor([&] { return !finder.found().isEmpty(); }, 60'000, "a renderer");
    const CastTarget target = finder.found().first();
    // The search ends before anything is timed, so its traffic does not run beside the measured
    // requests.
    finder.stop();
    auto client = makeDlnaClient();
    const auto description = bench::await(dlnaFetch(client.get(), *target.location, "GET", QByteArray(), QByteArray(),
                                                    QByteArray(), Millis(5'000), Millis(5'000)));
    // Read once, for the control address that curl needs. A failed fetch is parsed as an empty
    // body and so ends in the same qFatal as a bad description.
    const std::optional<DlnaDevice> device = DlnaDevice::parse(description ? description->body : QByteArray(), *target.location);
    if (!device)
        qFatal("the renderer's description did not read");

    CastMediaServer server;
    bool fetched = false;
    // One connection serves all runs: each half clears the flag, then waits for the server's
    // signal to set it.
    QObject::connect(&server, &CastMediaServer::fetched, [&] { fetched = true; });
    QTemporaryDir dir;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        {
            const QUrl media = bench::await(server.share(QStringLiteral("video/mp4"), file, std::nullopt,
                                                         QStringLiteral("film.mp4"), target.host));
            // Cleared after sharing and just before the clock starts, so a late request from the
            // half before does not end this one early.
            fetched = false;
            QElapsedTimer took;
            took.start();
            auto session = bench::await(DlnaSession::start(
                target, {.startAt = Millis(0), .autoplay = true, .contentType = QStringLiteral("video/mp4"),
                         .mediaAddress = media.toString(), .title = QStringLiteral("Film")},
                {}));
            bench::waitFor([&] { return fetched; }, 30'000, "the renderer's request");
            // Read once the session has started and the flag is set, whichever comes last.
            ours.push_back(double(took.nsecsElapsed()) / 1e6);
            // The renderer is told to stop while the media is still shared; only then is the
            // address withdrawn.
            bench::await(session->stop());
            server.unshare(media);
        }
        {
            const QUrl media = bench::await(server.share(QStringLiteral("video/mp4"), file, std::nullopt,
                                                         QStringLiteral("film.mp4"), target.host));
            fetched = false;
            QProcess curl;
            QElapsedTimer took;
            took.start();
            // The clock is already running while curlScript writes its three files and the shell
            // starts, so both are part of curl's figure.
            curl.start(QStringLiteral("sh"), curlScript(dir, *device, media.toString()));
            bench::waitFor([&] { return fetched; }, 30'000, "the renderer's request after curl");
            theirs.push_back(double(took.nsecsElapsed()) / 1e6);
            // The renderer may ask for the media before the script has ended. Waiting here keeps a
            // late curl action from reaching into the next run.
            curl.waitForFinished(10'000);
            server.unshare(media);
        }
        std::printf("run %d: ours %.1f ms, curl %.1f ms\n", run + 1, ours.back(), theirs.back());
    }
    const double o = median(ours);
    const double t = median(theirs);
    // A ratio below 1 means ours was quicker: 80 ms against 100 ms prints 0.80.
    std::printf("bench: cast to first media request time: ours %.1f ms, curl %.1f ms, ratio %.2f\n", o, t, o / t);
    return 0;
}
