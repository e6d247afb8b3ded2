// Sending one large file from one program's hub to another's on two virtual hosts, the way a user
// sends it: connect by code link, the owner approves, the file streams over the peer link. Run as
// two processes by scripts/bench, one per host, which leave each other notes in a shared folder:
//   peer_send_bench receiver NOTES RUNS      prints "receiver cpu <n> <cpu seconds>" per run and
//                                            "receiver rss growth <MiB>"
//   peer_send_bench sender NOTES FILE RUNS   prints "send <n> <seconds> <cpu seconds>" per run
// The receiver deletes what arrived after each run, so every run writes the whole file again.

#include "app/core/async/task.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "bench/bench_support.h"
#include "bench/two_host_bench.h"
#include "tests/support/lan_hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

using namespace parvolan;
using namespace parvolan::bench;

namespace {

int receive(int runs) {
    test::LanHub b(notesFolder(), QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    b.answerFiles([](QString, QList<InboxItem>) -> Task<std::optional<InboxDecision>> {
        co_return InboxDecision::accept;
    });
    const QString received = b.folder + QStringLiteral("/received");
    QDir().mkpath(received);
    await(b.hub->startNearby());
    const qint64 before = statusKiB("VmRSS:");
    qint64 peak = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, statusKiB("VmRSS:")); });
    sample.start(20);
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    for (int run = 1; run <= runs; ++run) {
        const QString sent = QStringLiteral("a-sent-%1").arg(run);
        const double cpuBefore = processorSeconds();
        waitFor([&] { return readNote(sent).has_value(); }, 600'000, "the sender");
        std::printf("receiver cpu %d %.3f\n", run, processorSeconds() - cpuBefore);
        std::fflush(stdout);
        QDir(received).removeRecursively();
        QDir().mkpath(received);
        leaveNote(QStringLiteral("b-ready-%1").arg(run));
    }
    std::printf("receiver rss growth %.1f MiB (from %.1f MiB)\n", double(peak - before) / 1024.0,
                double(before) / 1024.0);
    return 0;
}

int send(const QString& file, int runs) {
    test::LanHub a(notesFolder(), QStringLiteral("A"));
    await(a.hub->startNearby());
    waitFor([] { return readNote(QStringLiteral("b-link")).has_value(); }, 60'000, "the receiver's link");
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    auto waitClient = [](toolkit::Completer<std::shared_ptr<SecurePeerClient>> c)
        -> Task<std::shared_ptr<SecurePeerClient>> { co_return co_await c.future(); };
    const std::shared_ptr<SecurePeerClient> client = await(waitClient(connecting));
    std::optional<SendTarget> target;
    for (const SendTarget& candidate : a.sends->sendTargets())
        if (candidate.connected && candidate.device && candidate.device->client == client)
            target = candidate;
    if (!target || !target->canReceive) {
        std::fprintf(stderr, "peer_send_bench: the receiver takes no files\n");
        return 1;
    }
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer took;
        const double cpuBefore = processorSeconds();
        took.start();
        await(a.sends->send(*target, {file}));
        std::printf("send %d %.3f %.3f\n", run, double(took.nsecsElapsed()) / 1e9, processorSeconds() - cpuBefore);
        std::fflush(stdout);
        leaveNote(QStringLiteral("a-sent-%1").arg(run));
        const QString ready = QStringLiteral("b-ready-%1").arg(run);
        waitFor([&] { return readNote(ready).has_value(); }, 120'000, "the receiver to clear");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("receiver")) {
        notesFolder() = args.at(2);
        return receive(args.at(3).toInt());
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("sender")) {
        notesFolder() = args.at(2);
        return send(args.at(3), args.at(4).toInt());
    }
    std::fprintf(stderr, "usage: peer_send_bench receiver NOTES RUNS | sender NOTES FILE RUNS\n");
    return 2;
}
