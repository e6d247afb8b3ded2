#pragma once

#include "app/services/peer/common/message_channel.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace parvolan {

// A wait that runs its action once when it is due; dropping it cancels the action.
class OneShot {
public:
    virtual ~OneShot() = default;
};
// Starts a wait of the given length. The default uses the event loop's timers; tests move
// time by hand.
using OneShotStarter = std::function<std::unique_ptr<OneShot>(std::chrono::milliseconds, std::function<void()>)>;
std::unique_ptr<OneShot> startEventLoopShot(std::chrono::milliseconds wait, std::function<void()> action);

struct BondedChannelOptions {
    // How long the channel lives without any road before it ends.
    std::chrono::milliseconds linger{6'000};
    // How long a missing number is waited for before the messages after it are delivered.
    std::chrono::milliseconds gapWait{250};
    OneShotStarter startShot = startEventLoopShot;
};

// One ordered, duplicate-free message channel over several sockets ("roads") between the same
// two devices, so that sound keeps flowing while one network path stalls or drops: every
// message goes on every road with a number, and the receiving side delivers each number once
// and in order. A road that joins late is sent the recent messages again, so that it can stand
// in at once for a road that stalled.
class BondedChannel : public MessageChannel {
    Q_OBJECT
public:
    using Options = BondedChannelOptions;
    static constexpr qsizetype kTextReplay = 32;
    static constexpr qsizetype kByteReplay = 100;
    // Beyond this many messages waiting behind a gap, the gap is given up at once: a road that
    // stalled must not make memory grow.
    static constexpr qsizetype kPendingLimit = 200;
    // A road with this much still unsent is stalled: it is skipped until it drains, so that
    // its socket's buffer cannot grow without end while the other roads carry the messages.
    static constexpr qint64 kRoadBacklogLimit = 4LL * 1024 * 1024;

    explicit BondedChannel(Options options = {}, QObject* parent = nullptr);
    ~BondedChannel() override;

    // Adds a road under `key` (empty: a key of the socket's own). A road already under the key
    // is replaced. On an ended channel the socket is closed instead.
    void addRoad(std::shared_ptr<MessageChannel> socket, QString key = {});
    // Treats the road under `key` as lost (its path is gone).
    void loseRoad(const QString& key);
    QStringList roads() const;
    bool hasRoad(const QString& key) const;

    bool sendText(const QString& text) override;
    bool sendBytes(const QByteArray& bytes) override;
    void close() override;
    bool isClosed() const override { return m_closed; }
    // Every road's network work, also of roads added later, runs on `thread`; from then on
    // `sendBytes` may be called on any thread. Roads must then send from any thread themselves
    // (web socket roads do).
    void moveNetworkTo(QThread* thread) override;
    bool sendsFromAnyThread() const override { return m_roadThread.load() != nullptr; }
    // The roads offer it each byte message that is next in order, where their network works; one
    // that comes behind a message still on its way here (a gap, text not yet handed on) is
    // offered once it is delivered in turn, on this thread.
    void setBytesTap(BytesTap tap) override;

    // Called after a road is added or lost and when the channel ends.
    void setOnRoadLost(std::function<void()> callback) { m_onRoadLost = std::move(callback); }
    // How many frames were dropped as already seen.
    int duplicates() const { return m_duplicates; }

    // A frame as it arrives on a road (what a socket's messages and fuzzing feed in).
    void receiveText(const QString& frame);
    void receiveBytes(const QByteArray& frame);

private:
    using Message = std::variant<QString, QByteArray>;
    struct Road {
        QString key;
        std::shared_ptr<MessageChannel> socket;
        std::vector<QMetaObject::Connection> subscription;
        bool ended = false;
    };

    bool send(Message message);
    static void sendFrame(Road& road, quint64 sequence, const Message& message);
    void lost(const QString& key, const std::shared_ptr<Road>& road);
    static void endRoad(Road& road);
    // What ordering the received numbers needs, shared with the roads' taps on their thread.
    struct Receiving {
        std::mutex lock;
        std::optional<quint64> next;
        std::map<quint64, Message> pending;
        BytesTap tap;
        bool closed = false;
        // On a road's thread: takes the frame when it is the next one and the tap takes it.
        bool take(const QByteArray& frame);
    };

    void receive(quint64 sequence, Message message);
    // With the lock held: the pending messages that now follow in order.
    void drainInto(std::vector<Message>& ready);
    void deliverAll(const std::vector<Message>& ready);
    void afterDelivery(bool tooMany);
    void skipGap();
    void deliver(const Message& message);
    void tapRoad(MessageChannel& socket);
    void roadLost();

    Options m_options;
    // What sending needs (the roads, the numbering, the replays) is held by this lock: a sender
    // on another thread numbers its message among this thread's. Signals and callbacks are never
    // run while it is held. Everything else belongs to the channel's own thread.
    mutable std::recursive_mutex m_sendLock;
    std::atomic<QThread*> m_roadThread = nullptr;
    std::vector<std::pair<QString, std::shared_ptr<Road>>> m_roads;
    std::atomic<bool> m_closed = false;
    quint64 m_sent = 0;
    std::deque<std::pair<quint64, QByteArray>> m_byteReplay;
    std::deque<std::pair<quint64, QString>> m_textReplay;
    const std::shared_ptr<Receiving> m_in = std::make_shared<Receiving>();
    std::unique_ptr<OneShot> m_gapTimer;
    std::unique_ptr<OneShot> m_lingerTimer;
    std::function<void()> m_onRoadLost;
    int m_duplicates = 0;
};

} // namespace parvolan
