// Glass to glass between two hosts: how long after a change on A's screen B's decoder has a
// picture that shows it, at 1080p30, and what capture and encoding cost on A and decoding on B.
// bench/screen_glass_bench.sh runs it on two virtual hosts beside ffmpeg's x11grab into libx264
// (zerolatency) over TCP into ffmpeg's decoder on B.
//   screen_glass_bench flip SECONDS OUT     on A's X server: a square turns white, then black, every
//                                           0.7 s; each change's time goes to OUT
//   screen_glass_bench send SECONDS PORT    on A: the host's screen capture and encoder at 1080p30,
//                                           every encoded picture to the first client of PORT;
//                                           prints "cpu <processor seconds per second>"
//   screen_glass_bench receive ADDRESS PORT SECONDS OUT
//                                           on B: decodes what comes, and writes when the square
//                                           changed to OUT; prints "cpu …"
//   screen_glass_bench watch SECONDS OUT    on B: the same from 64 x 64 grey pictures on stdin
//                                           (ffmpeg's decoder cropped to the square)
// Times are CLOCK_MONOTONIC microseconds, which both hosts share: they differ in network only.
#include "bench/two_host_bench.h"
#include "host/screen/h264_decoder.h"
#include "host/screen/screen_feature.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

using parvolan::bench::processorSeconds;

// Where the square is looked at: inside it, clear of its edges, where encoding blurs.
constexpr int kSquare = 200;
constexpr int kProbe = 68;
constexpr int kProbeSize = 64;

qint64 monotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void note(QFile& out, qint64 at, bool white) {
    out.write(QByteArray::number(at) + ' ' + (white ? '1' : '0') + '\n');
    out.flush();
}

int flip(int seconds, const char* path) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    QFile out(QString::fromLocal8Bit(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, 0x305070);
    XFillRectangle(display, root, gc, 0, 0, 1920, 1080);
    const auto start = std::chrono::steady_clock::now();
    bool white = false;
    for (int n = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds); ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(700 * n));
        white = !white;
        XSetForeground(display, gc, white ? 0xffffff : 0x000000);
        XFillRectangle(display, root, gc, 0, 0, kSquare, kSquare);
        XSync(display, False);
        note(out, monotonicUs(), white);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}

int send(int argc, char** argv, int seconds, quint16 port) {
    QCoreApplication application(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, port))
        return 1;
    parvolan::toolkit::Messenger messenger;
    parvolan::screen::ScreenFeature screen(messenger.hostEnd());
    parvolan::toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/screen"));
    parvolan::toolkit::EventChannel events(messenger.libraryEnd(), QStringLiteral("parvolan/screen/events"));
    auto listening = events.listen();
    QTcpSocket* client = nullptr;
    double startedCpu = 0;
    QElapsedTimer wall;
    QObject::connect(listening.get(), &parvolan::toolkit::EventSubscription::event, listening.get(), [&](const QVariant& event) {
        const QByteArray data = event.toMap().value(QStringLiteral("data")).toByteArray();
        if (!client || data.isEmpty())
            return;
        // Pictures behind the link are dropped, as the watchers' pacing does.
        if (client->bytesToWrite() > 4'000'000 && !event.toMap().value(QStringLiteral("key")).toBool())
            return;
        char length[4];
        qToBigEndian(quint32(data.size()), length);
        client->write(length, 4);
        client->write(data);
    });
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        if (client)
            return;
        client = server.nextPendingConnection();
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        channel.invokeMethod(QStringLiteral("start"),
                             QVariantMap{{QStringLiteral("fps"), 30}, {QStringLiteral("quality"), QStringLiteral("fullHd")}},
                             [&](const parvolan::toolkit::MethodOutcome& outcome) {
                                 if (!std::holds_alternative<QVariant>(outcome)) {
                                     std::fprintf(stderr, "screen_glass_bench: the capture did not start\n");
                                     QCoreApplication::exit(1);
                                     return;
                                 }
                                 startedCpu = processorSeconds();
                                 wall.start();
                                 QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
                             });
    });
    const int status = application.exec();
    if (status != 0)
        return status;
    std::printf("cpu %.3f\n", (processorSeconds() - startedCpu) / (double(wall.elapsed()) / 1000.0));
    return 0;
}

// The probe's mean grey: white, black or neither (a picture from before the square).
std::optional<bool> probed(const uchar* grey, qsizetype stride, int x0, int y0) {
    qint64 sum = 0;
    for (int y = y0; y < y0 + kProbeSize; ++y)
        for (int x = x0; x < x0 + kProbeSize; ++x)
            sum += grey[y * stride + x];
    const qint64 mean = sum / (kProbeSize * kProbeSize);
    if (mean > 200)
        return true;
    if (mean < 50)
        return false;
    return std::nullopt;
}

struct Seen {
    QFile out;
    std::optional<bool> last;
    void picture(std::optional<bool> white) {
        if (white && white != last) {
            last = white;
            note(out, monotonicUs(), *white);
        }
    }
};

int receive(int argc, char** argv, const QString& address, quint16 port, int seconds, const char* path) {
    QCoreApplication application(argc, argv);
    Seen seen;
    seen.out.setFileName(QString::fromLocal8Bit(path));
    if (!seen.out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTcpSocket socket;
    QElapsedTimer trying;
    trying.start();
    while (true) {
        socket.connectToHost(address, port);
        if (socket.waitForConnected(1000))
            break;
        if (trying.elapsed() > 20'000)
            return 1;
        QThread::msleep(200);
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    parvolan::screen::H264Decoder decoder;
    const double startedCpu = processorSeconds();
    QElapsedTimer wall;
    wall.start();
    QByteArray pending;
    while (wall.elapsed() < seconds * 1000 && socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForReadyRead(200))
            continue;
        pending += socket.readAll();
        while (pending.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(pending.constData());
            if (pending.size() < qsizetype(4 + length))
                break;
            const std::optional<QImage> picture = decoder.decode(pending.mid(4, length));
            pending.remove(0, 4 + length);
            if (!picture)
                continue;
            const QImage grey = picture->copy(kProbe, kProbe, kProbeSize, kProbeSize).convertToFormat(QImage::Format_Grayscale8);
            seen.picture(probed(grey.constBits(), grey.bytesPerLine(), 0, 0));
        }
    }
    std::printf("cpu %.3f\n", (processorSeconds() - startedCpu) / (double(wall.elapsed()) / 1000.0));
    return 0;
}

int watch(int seconds, const char* path) {
    Seen seen;
    seen.out.setFileName(QString::fromLocal8Bit(path));
    if (!seen.out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QByteArray picture(kProbeSize * kProbeSize, '\0');
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        if (std::fread(picture.data(), 1, size_t(picture.size()), stdin) != size_t(picture.size()))
            break;
        seen.picture(probed(reinterpret_cast<const uchar*>(picture.constData()), kProbeSize, 0, 0));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "flip" && argc == 4)
        return flip(std::max(1, std::atoi(argv[2])), argv[3]);
    if (mode == "send" && argc == 4)
        return send(argc, argv, std::max(1, std::atoi(argv[2])), quint16(std::atoi(argv[3])));
    if (mode == "receive" && argc == 6)
        return receive(argc, argv, QString::fromLocal8Bit(argv[2]), quint16(std::atoi(argv[3])), std::max(1, std::atoi(argv[4])),
                       argv[5]);
    if (mode == "watch" && argc == 4)
        return watch(std::max(1, std::atoi(argv[2])), argv[3]);
    std::fprintf(stderr, "usage: screen_glass_bench flip|send|receive|watch ...\n");
    return 2;
}
