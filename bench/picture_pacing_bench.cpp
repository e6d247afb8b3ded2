// A watched screen over a link that carries less than the picture wants: two screen engines in one
// process over a web socket on the loopback, which bench/picture_pacing_bench.sh limits with tc
// (a token bucket) for the first half of the run and frees for the second. A's host stands in for
// the encoder: 30 pictures a second, each as large as the bitrate the engine asks for allows.
// Printed once a second: the bitrate A's engine asks the encoder for, the pictures it made, sent
// and dropped (a watcher far behind gets none until a key picture), the pictures B was shown,
// and the bytes waiting in A's socket, which must stay bounded.
//   picture_pacing_bench SECONDS FREE_AT      (FREE_AT: the second the script frees the link)
#include "app/core/async/detached.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

namespace parvolan {
namespace {

using test::FakeScreenHost;
using Computer = test::ScreenComputer;

Task<AudioAnswer> allowOnce(CameraAsk) { co_return AudioAnswer::once; }

qint64 lastBitrate(const FakeScreenHost& host, qint64 fallback) {
    const QList<FakeScreenHost::Call> set = host.callsOf(QStringLiteral("bitrate"));
    if (set.isEmpty())
        return fallback;
    return set.last().arguments.toMap().value(QStringLiteral("bps")).toLongLong();
}

int run(int seconds, int freeAt) {
    QTemporaryDir dir;
    Computer a(QStringLiteral("aaa"), QStringLiteral("A"), dir.path());
    Computer b(QStringLiteral("bbb"), QStringLiteral("B"), dir.path());
    b.peers.peers = {{QStringLiteral("key-of-a"), QStringLiteral("A"), QStringLiteral("computer"), {}}};
    a.engine->setAsker(&allowOnce);
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    auto* client = new QWebSocket();
    QWebSocket* accepted = nullptr;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] { accepted = server.nextPendingConnection(); });
    client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    QElapsedTimer waited;
    waited.start();
    while ((!accepted || client->state() != QAbstractSocket::ConnectedState || !a.host.listening() || !b.host.listening()) &&
           waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!accepted)
        return 1;
    startDetached(a.engine->load(), QStringLiteral("Bench"));
    startDetached(b.engine->load(), QStringLiteral("Bench"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    a.engine->attach(QStringLiteral("key-of-b"), std::make_shared<WebSocketChannel>(accepted), false, QStringLiteral("B"));
    b.engine->attach(QStringLiteral("key-of-a"), std::make_shared<WebSocketChannel>(client), true);
    waited.restart();
    while (b.engine->hasCamera(QStringLiteral("key-of-a")) != true && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The lighter picture at 30 a second: its cap is 5 Mbit/s, its floor 1.25 Mbit/s.
    startDetached(b.engine->watch(QStringLiteral("key-of-a"), QStringLiteral("A")), QStringLiteral("Bench"));
    waited.restart();
    while (waited.elapsed() < 10'000) {
        const CameraWatch* watch = b.engine->watching(QStringLiteral("key-of-a"));
        if (watch && watch->state == CameraState::live)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    CameraSettings settings = b.engine->watching(QStringLiteral("key-of-a"))->settings;
    settings.quality = CameraQuality::hd;
    settings.fps = 30;
    b.engine->change(QStringLiteral("key-of-a"), settings);

    qint64 made = 0;
    qsizetype keysAsked = a.host.callsOf(QStringLiteral("key")).size();
    bool key = true;
    qsizetype maxQueued = 0;
    QTimer pictures;
    pictures.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pictures, &QTimer::timeout, [&] {
        const qsizetype asked = a.host.callsOf(QStringLiteral("key")).size();
        key = key || asked != keysAsked;
        keysAsked = asked;
        const qint64 bps = lastBitrate(a.host, 5'000'000);
        a.host.encoded(QByteArray(int(std::max<qint64>(bps / 8 / 30, 200)), key ? 'K' : 'd'), key);
        key = false;
        ++made;
        maxQueued = std::max(maxQueued, accepted->bytesToWrite());
    });
    pictures.start(33);

    std::printf("second  link     asked bps  made  shown  queued bytes (most this second)\n");
    qsizetype shownBefore = 0;
    for (int second = 1; second <= seconds; ++second) {
        QElapsedTimer tick;
        tick.start();
        while (tick.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        qsizetype shown = 0;
        for (const QList<QByteArray>& frames : b.host.shown)
            shown += frames.size();
        std::printf("%6d  %-7s  %9lld  %4lld  %5lld  %lld\n", second, second <= freeAt ? "limited" : "free",
                    static_cast<long long>(lastBitrate(a.host, 5'000'000)), static_cast<long long>(made),
                    static_cast<long long>(shown - shownBefore), static_cast<long long>(maxQueued));
        std::fflush(stdout);
        shownBefore = shown;
        made = 0;
        maxQueued = 0;
        if (second == freeAt)
            QProcess::execute(QStringLiteral("tc"), {QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"),
                                                     QStringLiteral("lo"), QStringLiteral("root")});
    }
    pictures.stop();
    b.engine->stop(QStringLiteral("key-of-a"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    return 0;
}

} // namespace
} // namespace parvolan

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_pacing_bench SECONDS FREE_AT\n");
        return 2;
    }
    return parvolan::run(std::max(2, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])));
}
