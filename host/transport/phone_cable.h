#pragma once

#include "host/transport/cable_mux.h"
#include "host/transport/cable_stream.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace parvolan::cable {

// One cable to a phone through the phone multiplexer daemon: the multiplexer over the socket the
// daemon turned into a tunnel to the phone's port, and the loopback port whose connections become
// its streams. The mux is made but not started: the link service starts it with its hello.
class CablePhoneLink {
public:
    // nullptr when the loopback port cannot be made; the caller still owns `fd` then.
    static std::shared_ptr<CablePhoneLink> make(int fd, CableMux::ConnectLocal connectLocal,
                                                CableMux::Options options);
    ~CablePhoneLink();
    CablePhoneLink(const CablePhoneLink&) = delete;
    CablePhoneLink& operator=(const CablePhoneLink&) = delete;

    const std::shared_ptr<CableMux>& mux() const { return m_mux; }
    std::uint16_t port() const { return m_port->port(); }
    // Stops the port, closes the mux with "closed" and shuts the tunnel; only the first call acts.
    void close();

private:
    struct Socket;
    CablePhoneLink() = default;

    std::shared_ptr<Socket> m_socket;
    std::shared_ptr<CableMux> m_mux;
    std::unique_ptr<CablePort> m_port;
    std::mutex m_lock;
    bool m_closed = false;
};

// Keeps one connection to the phone multiplexer daemon to learn which phones are attached, and
// keeps asking the daemon to connect to each USB phone's companion port; every connection it
// grants becomes a CablePhoneLink handed to `adopt` as "iphone:<serial>". Threads:
// "phone-cable-listen" (the daemon connection), "phone-cable" (every phone's state and the
// 2-second reach timer) and one short-lived thread per connect.
class PhoneCable {
public:
    using Adopt = std::function<void(std::shared_ptr<CablePhoneLink> link, const QString& key)>;

    struct Options {
        QString socketPath = QStringLiteral("/var/run/usbmuxd");
        std::uint16_t phonePort = 45690;
        std::chrono::milliseconds reachEvery{2000};
        std::chrono::milliseconds missingRetry{5000}; // the daemon is not there
        std::chrono::milliseconds dropRetry{1000};    // the daemon connection ended
        CableMux::Log log;
        CableMux::Options muxOptions;
    };

    PhoneCable(CableMux::ConnectLocal connectLocal, Adopt adopt, Options options);
    // Stops every thread; links already adopted belong to their adopter.
    ~PhoneCable();
    PhoneCable(const PhoneCable&) = delete;
    PhoneCable& operator=(const PhoneCable&) = delete;

private:
    struct Phone {
        QString serial;
        std::uint64_t generation = 0; // tells a phone that left and came back from the one asked
        std::shared_ptr<CablePhoneLink> link;
        bool trying = false;
        int refusals = 0;
    };

    bool post(std::function<void()> task); // false once stopping
    void queueLoop();
    void listenLoop();
    void handle(const QVariantMap& message);
    bool sleepFor(std::chrono::milliseconds time); // false when stopping
    void attached(std::uint64_t id, const QString& serial);
    void detached(std::uint64_t id);
    void droppedAll();
    void reach(std::uint64_t id);
    void connected(std::uint64_t id, std::uint64_t generation, int fd);
    int connectPhone(std::uint64_t id);
    void log(const QString& text) const;

    const CableMux::ConnectLocal m_connectLocal;
    const Adopt m_adopt;
    const Options m_options;

    std::mutex m_lock; // the task queue, the stop flag and the sockets a stop must shut
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::set<int> m_blocking; // daemon sockets a thread is blocked on
    std::list<std::thread> m_connects;

    // Only on the "phone-cable" thread.
    std::map<std::uint64_t, Phone> m_phones;
    std::uint64_t m_generations = 0;

    std::thread m_queue;
    std::thread m_listener;
};

} // namespace parvolan::cable
