// Sending one large file from one program's hub to another's on two virtual hosts, the way a user
// sends it: connect by code link, the owner approves, the file streams over the peer link. Run as
// two processes by scripts/bench, one per host, which leave each other notes in a shared folder:
//   peer_send_bench receiver NOTES RUNS      prints "receiver rss growth <MiB>"
//   peer_send_bench sender NOTES FILE RUNS   prints "send <n> <seconds>" per run
// The receiver deletes what arrived after each run, so every run writes the whole file again.

#include "app/core/async/task.h"
#include "app/core/store/settings_store.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/transfer_center.h"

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

namespace {

QString g_notes;

void leaveNote(const QString& name, const QString& text = {}) {
    // Written aside and renamed, so the other side never reads a note that is still empty.
    const QString path = g_notes + QLatin1Char('/') + name;
    QFile file(path + QStringLiteral(".writing"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot leave a note");
    file.write(text.toUtf8());
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot leave a note");
}

std::optional<QString> readNote(const QString& name) {
    QFile file(g_notes + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void waitFor(const std::function<bool()>& done, int timeoutMs, const char* what) {
    QElapsedTimer waited;
    waited.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (waited.elapsed() > timeoutMs) {
            std::fprintf(stderr, "peer_send_bench: gave up waiting for %s\n", what);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

template <typename T> T await(Task<T>&& task) {
    auto out = std::make_shared<std::pair<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>,
                                          std::exception_ptr>>();
    auto done = std::make_shared<bool>(false);
    // The waiting coroutine runs on its own; it only marks the outcome.
    [](Task<T> work, decltype(out) result, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                result->first.emplace(true);
            } else {
                result->first.emplace(co_await std::move(work));
            }
        } catch (...) {
            result->second = std::current_exception();
        }
        *finished = true;
    }(std::move(task), out, done);
    waitFor([&] { return *done; }, 600'000, "a task");
    if (out->second)
        std::rethrow_exception(out->second);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->first);
}

// Resident and peak resident memory of this process, in KiB.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Device {
    explicit Device(const QString& name)
        : folder(g_notes + QLatin1Char('/') + name)
        , settings((QDir().mkpath(folder + QStringLiteral("/files")), folder + QStringLiteral("/settings.json")))
        , known(settings)
        , uses(settings)
        , transfers(settings) {
        HubOptions options;
        options.identityDir = folder + QStringLiteral("/secure-peer");
        options.server.receivedFolder = folder + QStringLiteral("/received");
        hub = std::make_unique<ConnectedViewerService>(settings, known, uses, &transfers, options);
        hub->setRoot(folder + QStringLiteral("/files"));
        hub->hooks().storageInfo = [name]() -> Task<std::optional<QVariantMap>> {
            co_return QVariantMap{{QStringLiteral("deviceName"), name}};
        };
    }

    QString folder;
    SettingsStore settings;
    KnownDevices known;
    DeviceUses uses;
    TransferCenter transfers;
    std::unique_ptr<ConnectedViewerService> hub;
};

int receive(int runs) {
    Device b(QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    b.hub->hooks().askFiles = [](QString, QList<InboxItem>) -> Task<InboxDecision> {
        co_return InboxDecision::accept;
    };
    const QString received = b.folder + QStringLiteral("/received");
    QDir().mkpath(received);
    await(b.hub->startNearby());
    const qint64 before = statusKiB("VmRSS:");
    qint64 peak = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, statusKiB("VmRSS:")); });
    sample.start(20);
    leaveNote(QStringLiteral("b-link"), await(b.hub->myCodeLink()));
    for (int run = 1; run <= runs; ++run) {
        const QString sent = QStringLiteral("a-sent-%1").arg(run);
        waitFor([&] { return readNote(sent).has_value(); }, 600'000, "the sender");
        QDir(received).removeRecursively();
        QDir().mkpath(received);
        leaveNote(QStringLiteral("b-ready-%1").arg(run));
    }
    std::printf("receiver rss growth %.1f MiB (from %.1f MiB)\n", double(peak - before) / 1024.0,
                double(before) / 1024.0);
    return 0;
}

int send(const QString& file, int runs) {
    Device a(QStringLiteral("A"));
    await(a.hub->startNearby());
    waitFor([] { return readNote(QStringLiteral("b-link")).has_value(); }, 60'000, "the receiver's link");
    const auto connecting = a.hub->connect(*readNote(QStringLiteral("b-link")));
    auto waitClient = [](toolkit::Completer<std::shared_ptr<SecurePeerClient>> c)
        -> Task<std::shared_ptr<SecurePeerClient>> { co_return co_await c.future(); };
    const std::shared_ptr<SecurePeerClient> client = await(waitClient(connecting));
    std::optional<SendTarget> target;
    for (const SendTarget& candidate : a.hub->sendTargets())
        if (candidate.connected && candidate.device && candidate.device->client == client)
            target = candidate;
    if (!target || !target->canReceive) {
        std::fprintf(stderr, "peer_send_bench: the receiver takes no files\n");
        return 1;
    }
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer took;
        took.start();
        await(a.hub->send(*target, {file}));
        std::printf("send %d %.3f\n", run, double(took.nsecsElapsed()) / 1e9);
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
        g_notes = args.at(2);
        return receive(args.at(3).toInt());
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("sender")) {
        g_notes = args.at(2);
        return send(args.at(3), args.at(4).toInt());
    }
    std::fprintf(stderr, "usage: peer_send_bench receiver NOTES RUNS | sender NOTES FILE RUNS\n");
    return 2;
}
