#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace parvolan {

// What the monitor heard, copied out of the bus's message as plain values. Every string is
// what another program sent: bounded here, and checked further by whoever reads it.
struct BusNotify {
    // The caller's unique bus name and the call's serial: its reply carries both back.
    QString sender;
    quint32 serial = 0;
    QString appName;
    quint32 replaces = 0;
    QString summary;
    QString body;
    bool hasDefaultAction = false;
    // The "desktop-entry" hint: the posting application's desktop file name, when it says one.
    // For a notification sent through the toolkit's service, its application id, which is that
    // name too.
    QString desktopEntry;
    // The id a program gave its notification when it sent it through the toolkit's service
    // (org.gtk.Notifications, where a desktop owns that name); empty for the desktop's own
    // service, which numbers what it shows itself.
    QString toolkitId;
};

// A program took back a notification it had sent through the toolkit's service.
struct BusToolkitWithdraw {
    QString appId;
    QString id;
};

struct BusNotifyReply {
    QString destination;
    quint32 replySerial = 0;
    // False for an error reply: the call put nothing up.
    bool returned = false;
    // The desktop's number for what it now shows; 0 when the answer carries none.
    quint32 id = 0;
};

// Watches the session bus for the notifications other programs post and the desktop closes,
// on a connection of its own that it turns into a monitor. A monitor may never send again, so
// it cannot share a connection with anything that calls or answers; and the bus delivers a
// monitor every matching message whatever its destination, replies included, which is the only
// way to learn the id the desktop gave a notification someone else posted. Notifications sent
// through the toolkit's service (a desktop's shell may own org.gtk.Notifications) are heard by
// their calls alone: GLib asks for no answer.
//
// The connection lives on a thread of its own that only waits on the bus; what it hears is
// handed to `context`'s thread, which must outlive the monitor. Dropping the monitor stops its
// thread; what it had already handed over may still arrive after.
class BusNoticeMonitor {
public:
    struct Listener {
        // Once: whether the bus let this connection monitor (its policy may refuse).
        std::function<void(bool allowed)> started;
        std::function<void(const BusNotify&)> notify;
        std::function<void(const BusNotifyReply&)> reply;
        std::function<void(quint32 id)> closed;
        std::function<void(const BusToolkitWithdraw&)> withdrawn;
        // The bus went away after monitoring began.
        std::function<void()> ended;
    };

    // Longest string kept of any field: notification texts are cut much shorter later, this
    // only keeps one oversized message from costing more than it should.
    static constexpr int kFieldBytes = 16 * 1024;
    // Entries of a call's action and hint lists looked at.
    static constexpr int kListEntries = 64;

    // `address` empty: the session bus of the environment.
    BusNoticeMonitor(QByteArray address, QObject* context, Listener listener);
    ~BusNoticeMonitor();
    BusNoticeMonitor(const BusNoticeMonitor&) = delete;
    BusNoticeMonitor& operator=(const BusNoticeMonitor&) = delete;

private:
    void run();
    template <typename F>
    void post(F&& work);

    const QByteArray m_address;
    QObject* const m_context;
    const Listener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace parvolan
