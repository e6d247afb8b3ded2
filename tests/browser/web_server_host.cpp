// The real web file server in a small program of its own, for browser tests on a virtual host.
// It serves $HOME with every feature the application gives it, and stands in for the owner:
// each ask is printed as "ASK <id> <code>", and a line on standard input answers it
// ("allow-edit <id>", "allow-view <id>", "deny <id>"); "revoke <browser id>" disconnects an
// allowed browser; "quit" stops the server.
// Usage: web_server_host PORT JOURNAL_FOLDER [DEVICES_FOLDER]   (prints "URL <address>" once it listens)
// With DEVICES_FOLDER, this computer (A) runs a hub and connects to a second device (B) in the
// same program, on loopback, whose files are DEVICES_FOLDER/B/files; B grants A edit access and
// lets relayed browsers in. "DEVICE <id>" is printed once A is connected to B.

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/main/web_file_server.h"
#include "app/services/files/previews.h"
#include "app/services/files/thumbnail_queue.h"
#include "tests/support/two_hubs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace parvolan;

void say(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

Task<void> run(FileServerService* server) {
    const std::optional<QString> url = co_await server->startServer();
    if (!url) {
        say(QStringLiteral("FAILED"));
        QCoreApplication::exit(1);
        co_return;
    }
    say(QStringLiteral("URL ") + *url);
}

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

Task<void> stopAndQuit(FileServerService* server) {
    co_await server->stopServer();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fputs("usage: web_server_host PORT JOURNAL_FOLDER [DEVICES_FOLDER]\n", stderr);
        return 2;
    }
    SettingsStore store(QDir::temp().filePath(QStringLiteral("web-server-host-%1.json").arg(::getpid())));
    FileServerOptions options;
    options.port = static_cast<quint16>(QByteArray(argv[1]).toUInt());
    options.store = &store;
    // "advance N" moves the server's clock N seconds on, so a browser's ask can run out in a test.
    qint64 clockOffset = 0;
    options.now = [&clockOffset] { return QDateTime::currentDateTime().addSecs(clockOffset); };
    const std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    FilePreviewService previews(*thumbnails);
    QTemporaryDir archiveRoot;
    WebFileServerParts parts;
    parts.thumbnails = thumbnails.get();
    parts.previews = &previews;
    parts.archives.tempRoot = [folder = archiveRoot.path()] { return folder; };
    WebUploadsOptions uploadOptions;
    uploadOptions.journal = QString::fromLocal8Bit(argv[2]);
    parts.uploads = std::make_shared<WebUploads>(uploadOptions);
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

    QObject::connect(&server.access(), &WebAccess::asked, &app,
                     [](const WebAccessAsk& ask) { say(QStringLiteral("ASK %1 %2").arg(ask.id, ask.code)); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, stdin)) {
            input.setEnabled(false);
            startDetached(stopAndQuit(&server), QStringLiteral("web_server_host"));
            return;
        }
        const QStringList words = QString::fromUtf8(buffer).trimmed().split(u' ', Qt::SkipEmptyParts);
        if (words.value(0) == u"quit") {
            input.setEnabled(false);
            startDetached(stopAndQuit(&server), QStringLiteral("web_server_host"));
            return;
        }
        if (words.value(0) == u"advance") {
            clockOffset += words.value(1).toLongLong();
            server.access().sweep();
            say(QStringLiteral("OK"));
            return;
        }
        // "revoke <browser id>": the owner disconnects an allowed browser.
        if (words.value(0) == u"revoke") {
            const bool known = server.access().browserById(words.value(1)).has_value();
            server.access().revoke(words.value(1));
            say(known ? QStringLiteral("OK") : QStringLiteral("NO"));
            return;
        }
        const QString id = words.value(1);
        bool answered = false;
        if (words.value(0) == u"allow-edit")
            answered = server.access().answer(id, WebAccessDecision::allowEdit);
        else if (words.value(0) == u"allow-view")
            answered = server.access().answer(id, WebAccessDecision::allowView);
        else if (words.value(0) == u"deny")
            answered = server.access().answer(id, WebAccessDecision::deny);
        say(answered ? QStringLiteral("OK") : QStringLiteral("NO"));
    });
    startDetached(run(&server), QStringLiteral("web_server_host"));
    if (deviceA)
        startDetached(connectDevices(deviceA.get(), deviceB.get()), QStringLiteral("web_server_host"));
    const int code = app.exec();
    deviceA.reset();
    deviceB.reset();
    return code;
}
