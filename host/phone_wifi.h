#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace parvolan {

// The computer's Wi-Fi as joining a phone's network needs it. Every call may block; they are
// made only from the joining thread. The real one is NetworkManager over the system bus.
class WifiControl {
public:
    struct Interface {
        QString name;   // e.g. "wlan0"
        QString device; // the system's handle for it
        bool powered = false;
    };

    virtual ~WifiControl() = default;
    virtual std::optional<Interface> defaultWifi() = 0;
    virtual std::optional<QString> ipv4(const Interface& wifi) = 0;
    // Looks for the network by name; true when it is in sight.
    virtual bool scanFor(const Interface& wifi, const QString& ssid) = 0;
    // Joins the network; nothing on success, else the system's reason. The passphrase goes to
    // the system inside the connection's settings, never on a command line or into a log.
    virtual std::optional<QString> join(const Interface& wifi, const QString& ssid, const QString& passphrase) = 0;
    // Leaves the network the interface is on, so the system returns to a usual one.
    virtual void disconnect(const Interface& wifi) = 0;
    // Removes the saved network of that name.
    virtual void forget(const QString& ssid) = 0;
    // The frequencies (MHz) the interface may use; empty when it cannot tell.
    virtual QList<int> frequencies(const Interface& wifi) {
        Q_UNUSED(wifi);
        return {};
    }
};

// Moves this computer onto a phone's own Wi-Fi network and back. Joins and leaves run one at a
// time, in the order asked, on a thread of their own, since they sleep and poll; the answers
// are delivered on the thread that owns `context` (the main thread).
class PhoneWifi {
public:
    struct Joined {
        std::optional<QString> address; // the computer's address on the phone's network
        std::optional<QString> failure; // or why not
    };
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    using Log = std::function<void(const QString&)>;

    PhoneWifi(std::shared_ptr<WifiControl> control, Sleep sleep = {}, Log log = {});
    ~PhoneWifi();

    void join(QString ssid, QString passphrase, QString near, std::function<void(Joined)> done);
    void leave(QString near, std::optional<QString> forget, std::function<void(std::optional<QString>)> done);

    // The default Wi-Fi interface's 5 GHz channel numbers, ascending; empty without one. Reads
    // the interface at once on the calling thread.
    QList<int> channels() const;

    // The steps themselves, on the calling thread (the joining thread, or a test).
    Joined joinNow(const QString& ssid, const QString& passphrase, const QString& near);
    std::optional<QString> leaveNow(const QString& near, const std::optional<QString>& forget);

    // Both dotted addresses of the same /24 network: four pieces, the first three equal.
    static bool sameNetwork(const QString& a, const QString& b);

    static constexpr int kAttempts = 6;
    static constexpr std::chrono::milliseconds kAttemptPause{1500};
    static constexpr int kJoinPolls = 150;
    static constexpr int kLeavePolls = 300;
    static constexpr std::chrono::milliseconds kPollPause{100};

private:
    std::shared_ptr<WifiControl> m_control;
    Sleep m_sleep;
    Log m_log;
    std::unique_ptr<QThreadPool> m_queue;
};

} // namespace parvolan
