#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parvolan {

// The host's endpoint for fast audio datagrams: one UDP socket for every stream, in both
// directions. A listener per stream tag opens that tag's datagrams and hands each packet on, and
// says hello once a second to the sending device; a sender per tag gathers packets into small
// batches, sends every batch twice (alone, then in front of the next), to all of the receiver's
// addresses until a hello tells it which one answers. The composition root makes one.
class FastDatagrams {
public:
    using Receive = std::function<void(QByteArrayView packet, const QString& peer)>;
    using Busy = std::function<void(bool busy)>;
    using Log = std::function<void(const QString&)>;
    using Clock = std::function<std::int64_t()>; // microseconds of a steady clock

    struct Options {
        Receive receive;   // on the receiving thread; every packet of every accepted datagram
        Busy busy;         // whenever a listener or sender comes or goes: whether any is left
        Log log;
        std::chrono::milliseconds helloEvery{1000};
        Clock clock;       // empty: the steady clock
    };

    // A batch closes when adding a packet would reach this many bytes of entries…
    static constexpr std::size_t kBatchBytes = 601;
    // …or once it holds this many frames (5 ms at 48,000 Hz).
    static constexpr std::uint32_t kBatchFrames = 240;
    // The most a packet's age may say (a second).
    static constexpr std::uint32_t kMaxAgeUs = 1'000'000;

    class Sender {
    public:
        // Gathers one fast audio packet; sends the batches it closes. A packet's age (bytes 8 to
        // 11) grows by the time it waited here for its batch to close: the receiver counts the
        // age into how late it plays, and could not see that wait otherwise.
        void send(QByteArrayView packet);
        // Where batches go now: the address of the last accepted hello, else every target.
        std::vector<sockaddr_in> destinations() const;
        bool isClosed() const;

    private:
        friend class FastDatagrams;
        struct Shared;
        Sender(std::uint32_t tag, QByteArray key, std::vector<sockaddr_in> targets, std::shared_ptr<Shared> shared,
               std::shared_ptr<std::atomic<std::uint64_t>> counter, Clock clock);
        QByteArray takePending(std::uint64_t& counter, std::int64_t now);
        void ageByWait(std::int64_t now);
        void close();
        void acceptHello(std::uint64_t counter, const sockaddr_in& from);

        const std::uint32_t m_tag;
        const QByteArray m_key;
        const std::vector<sockaddr_in> m_targets;
        const std::shared_ptr<Shared> m_shared;
        const std::shared_ptr<std::atomic<std::uint64_t>> m_counter;
        const Clock m_clock;
        mutable std::mutex m_lock;
        bool m_locked = false;
        sockaddr_in m_lockedTo{};
        std::uint64_t m_lastHello = 0;
        QByteArray m_pending;
        std::uint32_t m_pendingFrames = 0;
        // Each gathered packet: where it starts in m_pending, its size, and when it came.
        struct Gathered {
            qsizetype at;
            qsizetype size;
            std::int64_t since;
        };
        std::vector<Gathered> m_gathered;
        QByteArray m_previous;
        bool m_closed = false;
    };

    explicit FastDatagrams(Options options);
    ~FastDatagrams();
    FastDatagrams(const FastDatagrams&) = delete;
    FastDatagrams& operator=(const FastDatagrams&) = delete;

    // The local port, opening the socket on first use; 0 when it cannot be opened.
    std::uint16_t port();
    void listen(std::uint32_t tag, const QByteArray& key, const QString& peer);
    // Where a listener's hellos go; says hello at once.
    void hello(std::uint32_t tag, int port, const QStringList& ips);
    // nullptr for a bad key, no socket, or no usable address.
    std::shared_ptr<Sender> sender(std::uint32_t tag, const QByteArray& key, int port, const QStringList& ips);
    void forget(std::uint32_t tag);

    // One received datagram; the receiving thread calls it.
    void handle(QByteArrayView datagram, const sockaddr_in& from);

    // The addresses a peer may name: IPv4 on this machine or a private or link-local network, so a
    // peer cannot point our audio at a host elsewhere. Invalid texts and ports give none.
    static std::vector<sockaddr_in> addresses(int port, const QStringList& ips);

private:
    struct Listener;
    bool openSocket(); // under m_lock
    void receiveLoop();
    void helloLoop();
    void sayHello(const std::shared_ptr<Listener>& listener);
    void busyChanged();
    std::shared_ptr<std::atomic<std::uint64_t>> counterFor(std::uint8_t kind, std::uint32_t tag, const QByteArray& key);

    const Options m_options;
    mutable std::mutex m_lock;
    std::shared_ptr<Sender::Shared> m_socket;
    std::uint16_t m_boundPort = 0;
    std::map<std::uint32_t, std::shared_ptr<Listener>> m_listeners;
    std::map<std::uint32_t, std::shared_ptr<Sender>> m_senders;
    // The last counter used per kind, tag and key (by digest), so that a stream set up again with
    // the same key never repeats a nonce.
    std::map<QByteArray, std::shared_ptr<std::atomic<std::uint64_t>>> m_counters;
    bool m_stopping = false;
    std::condition_variable m_stop;
    int m_wakeFd = -1;
    std::thread m_receiver;
    std::thread m_helloer;
};

} // namespace parvolan
