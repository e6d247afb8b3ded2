// The real web file server in a small program of its own, for browser tests on a virtual host.
// It serves $HOME with every feature the application gives it, and stands in for the owner at
// standard input (browser_test_host.h): besides the answers to asks, "revoke <browser id>"
// disconnects an allowed browser and "advance N" moves the server's clock N seconds on.
// Usage: web_server_host PORT JOURNAL_FOLDER [DEVICES_FOLDER]   (prints "URL <address>" once it listens)
// With DEVICES_FOLDER, this computer (A) runs a hub and connects to a second device (B) in the
// same program, on loopback, whose files are DEVICES_FOLDER/B/files; B grants A edit access and
// lets relayed browsers in. "DEVICE <id>" is printed once A is connected to B.

#include "tests/browser/browser_test_host.h"
#include "tests/support/two_hubs.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace parvolan;
using test::say;

Task<void> connectDevices(test::Device* a, test::Device* b) {
    co_await a->hub->startNearby();
    co_await b->hub->startNearby();
    b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit};
    };
    b->answerRelays([](PeerRelayAsk) -> Task<PeerRelayAnswer> { co_return PeerRelayAnswer::once; });
    const auto connecting = a->pairing->connect(b->codeLink());
    const std::shared_ptr<SecurePeerClient> client = co_await connecting.future();
    say(QStringLiteral("DEVICE ") + client->peerId().value_or(QString()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fputs("usage: web_server_host PORT JOURNAL_FOLDER [DEVICES_FOLDER]\n", stderr);
        return 2;
    }
    test::WebServerStandIns standIns(QString::fromLocal8Bit(argv[2]));
    FileServerOptions options;
    options.port = static_cast<quint16>(QByteArray(argv[1]).toUInt());
    options.store = &standIns.store();
    // "advance N" moves the server's clock N seconds on, so a browser's ask can run out in a test.
    qint64 clockOffset = 0;
    options.now = [&clockOffset] { return QDateTime::currentDateTime().addSecs(clockOffset); };
    WebFileServerParts& parts = standIns.parts();
    std::unique_ptr<test::Device> deviceA;
    std::unique_ptr<test::Device> deviceB;
    if (argc == 4) {
        const QString devices = QString::fromLocal8Bit(argv[3]);
        deviceA = std::make_unique<test::Device>(devices + QStringLiteral("/A"), QStringLiteral("A"), 47101, 47102, nullptr);
        deviceB = std::make_unique<test::Device>(devices + QStringLiteral("/B"), QStringLiteral("B"), 47102, 47101, nullptr);
        parts.hub = deviceA->hub.get();
        parts.sends = deviceA->sends.get();
    }
    // The program's own server, features and packaged pages; only the owner is this program.
    const std::unique_ptr<FileServerService> made = makeWebFileServer(options, FileServerHooks{}, std::move(parts));
    FileServerService& server = *made;

    test::OwnerAtStandardInput owner(server, [&](const QStringList& words) -> std::optional<QString> {
        if (words.value(0) == u"advance") {
            clockOffset += words.value(1).toLongLong();
            server.access().sweep();
            return QStringLiteral("OK");
        }
        // "revoke <browser id>": the owner disconnects an allowed browser.
        if (words.value(0) == u"revoke") {
            const bool known = server.access().browserById(words.value(1)).has_value();
            server.access().revoke(words.value(1));
            return known ? QStringLiteral("OK") : QStringLiteral("NO");
        }
        return std::nullopt;
    });
    owner.serve();
    if (deviceA)
        startDetached(connectDevices(deviceA.get(), deviceB.get()), QStringLiteral("web_server_host"));
    const int code = app.exec();
    deviceA.reset();
    deviceB.reset();
    return code;
}
