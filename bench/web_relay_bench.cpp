// A large file of one device (B) read by a browser through another (A) that relays it, against A
// reading the same file from B itself. Run as two processes by bench/web_relay_bench.sh, one per
// virtual host, which leave each other notes in a shared folder:
//   web_relay_bench owner NOTES FILE        shares FILE (hard-linked into its files)
//   web_relay_bench relay NOTES RUNS PORT   prints "direct <n> <seconds>" per run, then serves
//                                           browsers on PORT ("relay-ready <device id>") until
//                                           the note "browser-done" appears

#include "app/core/async/task.h"
#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/relay/web_relay_feature.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "bench/sharing_owner.h"
#include "bench/two_host_bench.h"
#include "tests/support/lan_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>

using namespace parvolan;
using namespace parvolan::bench;

namespace {

// Reads the whole file from B as one stream and drops it, as the relay does before it writes.
Task<qint64> readThrough(std::shared_ptr<SecurePeerClient> client) {
    const std::optional<qint64> toTheEnd;
    RemoteRangeReply reply = co_await openRemoteRange(client, QStringLiteral("/big.bin"), 0, toTheEnd);
    qint64 bytes = 0;
    for (;;) {
        const std::optional<QByteArray> piece = co_await reply.next();
        if (!piece)
            break;
        bytes += piece->size();
    }
    co_return bytes;
}

int relay(int runs, quint16 port) {
    test::LanHub a(notesFolder(), QStringLiteral("A"));
    await(a.hub->startNearby());
    waitFor([] { return readNote(QStringLiteral("b-link")).has_value(); }, 60'000, "the owner's link");
    const auto connecting = a.pairing->connect(*readNote(QStringLiteral("b-link")));
    auto waitClient = [](toolkit::Completer<std::shared_ptr<SecurePeerClient>> c)
        -> Task<std::shared_ptr<SecurePeerClient>> { co_return co_await c.future(); };
    const std::shared_ptr<SecurePeerClient> client = await(waitClient(connecting));
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer took;
        took.start();
        const qint64 bytes = await(readThrough(client));
        std::printf("direct %d %.3f %lld\n", run, double(took.nsecsElapsed()) / 1e9, static_cast<long long>(bytes));
        std::fflush(stdout);
    }
    SettingsStore store(a.folder + QStringLiteral("/web.json"));
    FileServerOptions options;
    options.port = port;
    options.store = &store;
    FileServerHooks hooks;
    hooks.askBrowser = [](WebAccessAsk) -> Task<std::optional<WebAccessDecision>> {
        co_return WebAccessDecision::allowView;
    };
    FileServerService server(options, hooks, nullptr);
    WebRelayOptions relayOptions;
    relayOptions.tempRoot = [folder = a.folder] { return folder + QStringLiteral("/staging"); };
    server.addFeature(std::make_shared<WebRelayFeature>(std::make_shared<WebRelayApi>(*a.hub, relayOptions)));
    if (!await(server.startServer())) {
        std::fprintf(stderr, "web_relay_bench: the web server did not start\n");
        return 1;
    }
    std::printf("relay-ready %s\n", qPrintable(client->peerId().value_or(QString())));
    std::fflush(stdout);
    waitFor([] { return readNote(QStringLiteral("browser-done")).has_value(); }, 3'600'000, "the browser");
    await(server.stopServer());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("owner")) {
        notesFolder() = args.at(2);
        // The owner lets the relayed browser look.
        const auto letBrowsersIn = [](test::LanHub& b) {
            test::answerRelaysOn(*b.features->questions(), &b,
                                 [](PeerRelayAsk) -> Task<PeerRelayAnswer> { co_return PeerRelayAnswer::always; });
        };
        return shareAndWait(args.at(3), QStringLiteral("browser-done"), letBrowsersIn);
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("relay")) {
        notesFolder() = args.at(2);
        return relay(args.at(3).toInt(), static_cast<quint16>(args.at(4).toUInt()));
    }
    std::fprintf(stderr, "usage: web_relay_bench owner NOTES FILE | relay NOTES RUNS PORT\n");
    return 2;
}
