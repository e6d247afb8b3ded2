// Downloading one large file from another program's device on two virtual hosts, the way a pull
// fetches it: connect by code link, then read the file over the peer link, once in stripes over
// several connections and once as one stream. Run as two processes by scripts/bench, one per
// host, which leave each other notes in a shared folder:
//   peer_download_bench owner NOTES FILE         shares FILE (hard-linked into its files)
//   peer_download_bench puller NOTES RUNS [MODE] prints "stripes <n> <seconds> <cpu seconds>" and
//                                                "single <n> <seconds> <cpu seconds>" per run (MODE:
//                                                one of them only)
// The puller deletes what arrived after each run, so every run writes the whole file again.

#include "app/core/async/task.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "bench/sharing_owner.h"
#include "bench/two_host_bench.h"
#include "tests/support/lan_hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

using namespace parvolan;
using namespace parvolan::bench;

namespace {

int pull(int runs, const QString& only) {
    test::LanHub a(notesFolder(), QStringLiteral("A"));
    await(a.hub->startNearby());
    waitFor([] { return readNote(QStringLiteral("b-link")).has_value(); }, 60'000, "the owner's link");
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    auto waitClient = [](toolkit::Completer<std::shared_ptr<SecurePeerClient>> c)
        -> Task<std::shared_ptr<SecurePeerClient>> { co_return co_await c.future(); };
    const std::shared_ptr<SecurePeerClient> client = await(waitClient(connecting));
    const QString local = a.folder + QStringLiteral("/big.bin");
    const QList<QPair<QString, bool>> modes = {{QStringLiteral("stripes"), true}, {QStringLiteral("single"), false}};
    for (int run = 1; run <= runs; ++run) {
        for (const auto& [mode, striped] : modes) {
            if (!only.isEmpty() && mode != only)
                continue;
            DownloadOptions options;
            if (!striped)
                options.stripes.smallest = std::numeric_limits<qint64>::max();
            QElapsedTimer took;
            const double cpuBefore = processorSeconds();
            took.start();
            await(download(client, QStringLiteral("/big.bin"), local, options));
            std::printf("%s %d %.3f %.3f\n", qPrintable(mode), run, double(took.nsecsElapsed()) / 1e9,
                        processorSeconds() - cpuBefore);
            std::fflush(stdout);
            QFile::remove(local);
        }
    }
    leaveNote(QStringLiteral("a-done"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("owner")) {
        notesFolder() = args.at(2);
        const double cpuBefore = processorSeconds();
        const int status = shareAndWait(args.at(3), QStringLiteral("a-done"));
        // Both modes together, and the owner's own start: it does not know where a run ends.
        std::printf("owner cpu %.3f\n", processorSeconds() - cpuBefore);
        return status;
    }
    if ((args.size() == 4 || args.size() == 5) && args.at(1) == QLatin1String("puller")) {
        notesFolder() = args.at(2);
        return pull(args.at(3).toInt(), args.value(4));
    }
    std::fprintf(stderr, "usage: peer_download_bench owner NOTES FILE | puller NOTES RUNS [stripes|single]\n");
    return 2;
}
