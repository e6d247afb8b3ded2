// The time from a device's "posted" frame to the desktop notification it becomes: the notice hub,
// its alerts, the host channel and the host's notification on a session bus of the bench's own,
// whose notification service notes when each Notify arrived. Each post is a new notice, so each
// goes the whole way; the median and the slowest twentieth are printed.

#include "app/core/host/platform_channels.h"
#include "app/core/notify/notification_taps.h"
#include "app/platform/host_alerts_channel.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/phone_link/local_notice_alerts.h"
#include "app/services/phone_link/notice_hub.h"
#include "app/services/phone_link/notice_link_messages.h"
#include "host/local_alerts.h"
#include "toolkit/messenger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The desktop's notification service: it answers at once and notes when each call came.
class TimedNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps a reference to the caller's clock, so arrival times and sending times count from the
    // same start and can be subtracted. The clock has to outlive this object.
    explicit TimedNotifications(const QElapsedTimer& clock) : m_clock(clock) {}
    // One entry for each Notify, in order of arrival; main pairs entry i with post i.
    std::vector<qint64> arrivedNs;

public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int) {
        // Stamped before anything else, so the reply is not part of the measured time.
        arrivedNs.push_back(m_clock.nsecsElapsed());
        // A replacement keeps its id; a new notification gets the number of calls so far, so ids
        // start at 1 and 0 keeps its meaning of "replaces nothing".
        return replaces != 0 ? replaces : uint(arrivedNs.size());
    }
    void CloseNotification(uint) {}
    QStringList GetCapabilities() { return {QStringLiteral("actions")}; }

private:
    const QElapsedTimer& m_clock;
};

// A device's end of the link that takes what the hub writes and forgets it.
class QuietChannel final : public parvolan::MessageChannel {
public:
    bool sendText(const QString&) override { return true; }
    bool sendBytes(const QByteArray&) override { return true; }
    void close() override { emit ended(); }
    bool isClosed() const override { return false; }
    // Plays the device's side: the hub receives the frame as if it had come over the link.
    void hear(const QString& frame) { emit textReceived(frame); }
};

// Builds one frame whose key, title and time all change with i, so that no post counts as an
// update of an earlier one. The reply action is there so that the alert carries one.
QString posted(int i) {
    const QJsonObject notice{{QStringLiteral("key"), QStringLiteral("k%1").arg(i)},
                             {QStringLiteral("package"), QStringLiteral("org.example.chat")},
                             {QStringLiteral("app"), QStringLiteral("Chat")},
                             {QStringLiteral("title"), QStringLiteral("Ana %1").arg(i)},
                             {QStringLiteral("text"), QStringLiteral("See you at eight")},
                             {QStringLiteral("time"), 1.7e12 + i},
                             {QStringLiteral("actions"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Reply")},
                                                                                {QStringLiteral("reply"), true}}}}};
    return parvolan::notice_link::frame({{QStringLiteral("t"), QStringLiteral("posted")}, {QStringLiteral("n"), notice}});
}

// Tests the condition before the deadline, so one that already holds returns true without handling
// an event. The notification service lives on this thread, so its Notify runs from inside this
// loop.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace parvolan;
    QCoreApplication app(argc, argv);
    QProcess daemon;
    // Without forking, the bus stays this process's child and can be killed at the end. It prints
    // its address to standard output, where the next step waits for it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000) || !waitUntil([&] { return daemon.canReadLine(); }, 10'000)) {
        std::fprintf(stderr, "notice_alert_bench: dbus-daemon (package dbus-daemon) is needed\n");
        return 1;
    }
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    QElapsedTimer clock;
    clock.start();
    TimedNotifications service(clock);
    {
        // The service and the host each get a connection of their own, so a Notify really crosses
        // the bus. The name and the object are registered before the host exists, so they are
        // there when it first calls.
        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        desktop.registerService(QStringLiteral("org.freedesktop.Notifications"));
        desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                               QDBusConnection::ExportAllSlots);
        toolkit::Messenger messenger;
        auto host = std::make_unique<LocalAlerts>(messenger.hostEnd(), QDBusConnection::connectToBus(address, QStringLiteral("host")));
        // Installed before the alerts channel is made. The pointer leads into the local messenger,
        // so it is taken back before this block ends.
        PlatformChannels::install(&messenger.libraryEnd());
        HostAlertsChannel desk;
        NotificationTaps taps;
        NoticeHub hub(nullptr, nullptr);
        LocalNoticeAlerts alerts(hub, desk, taps);
        hub.setAlerts(&alerts);
        auto phone = std::make_shared<QuietChannel>();
        hub.attach(phone, QStringLiteral("fp:bench"), QStringLiteral("phone"), QStringLiteral("Pixel"), [] { return false; });

        constexpr int kPosts = 200;
        std::vector<double> ms;
        for (int i = 0; i < kPosts; ++i) {
            const QString frame = posted(i);
            // Taken after the frame is built, so that making the JSON is not counted.
            const qint64 sent = clock.nsecsElapsed();
            phone->hear(frame);
            // The next post waits until this one has arrived. Posts therefore never queue behind
            // each other, and arrival i belongs to post i.
            if (!waitUntil([&] { return service.arrivedNs.size() > size_t(i); }, 10'000)) {
                std::fprintf(stderr, "notice_alert_bench: post %d never reached the desktop\n", i);
                return 1;
            }
            ms.push_back(double(service.arrivedNs[size_t(i)] - sent) / 1e6);
        }
        // The first post also learns what the desktop can do: reported apart.
        const double first = ms.front();
        // Removed before sorting, which would lose track of which post came first.
        ms.erase(ms.begin());
        std::sort(ms.begin(), ms.end());
        // Of the 199 times left, index 99 is the middle one and index 199 * 95 / 100 = 189 the
        // 95th percentile, with nine slower ones after it.
        std::printf("bench: notice alert time: a posted frame to the desktop's Notify, median %.2f ms, "
                    "95th percentile %.2f ms over %d posts (the first, which asks the desktop what it can do, %.2f ms)\n",
                    ms[ms.size() / 2], ms[ms.size() * 95 / 100], kPosts - 1, first);
        PlatformChannels::install(nullptr);
        // Released by hand, so the host goes before the hub, the channels and the messenger it was
        // built on.
        host.reset();
    }
    // Qt keeps named connections after the local objects are gone, so they are closed by name, and
    // before the bus itself is killed.
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    daemon.kill();
    // Gives the killed bus up to 5 s to end before its QProcess is destroyed.
    daemon.waitForFinished(5000);
    return 0;
}

#include "notice_alert_bench.moc"
