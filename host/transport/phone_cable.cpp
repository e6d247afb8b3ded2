/*
 * Turns usbmuxd's attach and detach notices into open tunnels to phones. The listener thread reads
 * the notices and only posts tasks; the queue thread runs them in order and alone touches the
 * phone table, which therefore needs no lock. For a phone without an open link it starts a connect
 * thread, which asks the daemon for a tunnel and posts the descriptor back to be wrapped in a link
 * and given to the adopter. A timer on the queue thread repeats the attempt. The lock guards the
 * tasks, the stop flag, the connect threads and the descriptors a stop must shut down.
 */
#include "host/transport/phone_cable.h"

#include "host/transport/cable_socket_pipes.h"
#include "host/transport/usbmux_protocol.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvolan::cable {

// The tunnel's descriptor, closed when both the link and the mux's pipes have let go of it, so
// that a reading thread never reads a number that was closed and handed out again.
struct CablePhoneLink::Socket {
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (owned)
            ::close(fd);
    }
    const int fd;
    bool owned = true;
};

std::shared_ptr<CablePhoneLink> CablePhoneLink::make(int fd, CableMux::ConnectLocal connectLocal,
                                                     CableMux::Options options) {
    // The constructor is private and out of std::make_shared's reach, hence the plain new.
    std::shared_ptr<CablePhoneLink> link(new CablePhoneLink());
    auto socket = std::make_shared<Socket>(fd);
    auto read = socketReadPipe(fd, QStringLiteral("the iPhone closed it"));
    auto write = socketGatherPipe(fd);
    // Each pipe captures the shared socket, so the descriptor stays open while the mux holds
    // either of them, even after the link is gone.
    link->m_mux = CableMux::create([socket, read] { return read(); },
                                   [socket, write](std::span<const QByteArrayView> pieces) { write(pieces); }, false,
                                   std::move(connectLocal), std::move(options));
    link->m_port = CablePort::carrying(link->m_mux);
    if (!link->m_port) {
        // The caller keeps the descriptor: the mux's pipes must not close it.
        socket->owned = false;
        link->m_mux.reset();
        return nullptr;
    }
    link->m_socket = std::move(socket);
    return link;
}

CablePhoneLink::~CablePhoneLink() { close(); }

void CablePhoneLink::close() {
    {
        // The lock covers only the flag, so the port and the mux are closed without it held. A
        // second caller returns at once, possibly before the first has finished.
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
    }
    // The port stops before the mux that its connections run over. The socket is then shut down,
    // not closed: that wakes a blocked read, while the number stays taken until the last holder
    // lets go.
    m_port->close();
    m_mux->close(QStringLiteral("closed"));
    ::shutdown(m_socket->fd, SHUT_RDWR);
}

// The daemon side.

PhoneCable::PhoneCable(CableMux::ConnectLocal connectLocal, Adopt adopt, Options options)
    : m_connectLocal(std::move(connectLocal)), m_adopt(std::move(adopt)), m_options(std::move(options)) {
    m_queue = std::thread([this] {
        pthread_setname_np(pthread_self(), "phone-cable");
        queueLoop();
    });
    m_listener = std::thread([this] {
        // Linux refuses thread names longer than 15 characters, hence the cut ending.
        pthread_setname_np(pthread_self(), "phone-cable-lis");
        listenLoop();
    });
}

PhoneCable::~PhoneCable() {
    std::list<std::thread> connects;
    {
        // Setting the flag and shutting the sockets under one lock leaves no gap: a thread either
        // has its socket in the set by now or sees the flag before adding it.
        std::lock_guard guard(m_lock);
        m_stopping = true;
        for (int fd : m_blocking)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_wake.notify_all();
    m_listener.join();
    m_queue.join();
    {
        // Collected only after the queue thread has ended, because until then it may add or remove
        // entries. The joins run without the lock, which the connect threads still need to finish.
        std::lock_guard guard(m_lock);
        connects.swap(m_connects);
    }
    for (std::thread& thread : connects)
        if (thread.joinable())
            thread.join();
}

// Called from both the listener and the queue thread, so the log function must bear calls at the
// same time.
void PhoneCable::log(const QString& text) const {
    if (m_options.log)
        m_options.log(text);
}

bool PhoneCable::post(std::function<void()> task) {
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return false;
        m_tasks.push_back(std::move(task));
    }
    // The listener may be sleeping on the same condition. Waking just one thread could pick that
    // sleeper and leave the task waiting for the next timer pass.
    m_wake.notify_all();
    return true;
}

bool PhoneCable::sleepFor(std::chrono::milliseconds time) {
    std::unique_lock guard(m_lock);
    // The predicate sends the wait back to sleep when a posted task wakes it, so only a stop cuts
    // the time short.
    return !m_wake.wait_for(guard, time, [&] { return m_stopping; });
}

void PhoneCable::queueLoop() {
    auto nextReach = std::chrono::steady_clock::now() + m_options.reachEvery;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait_until(guard, nextReach, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
        }
        if (task) {
            task();
            // Waiting tasks go before the timer; a due pass runs once the queue is empty.
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextReach) {
            // Steps from the planned time, not from now, so passes keep their rhythm. With a 2 s
            // period, a pass due at 2 s but run at 7 s is followed at once by those for 4 s and 6
            // s.
            nextReach += m_options.reachEvery;
            std::vector<std::uint64_t> ids;
            for (const auto& [id, phone] : m_phones)
                ids.push_back(id);
            for (std::uint64_t id : ids)
                reach(id);
        }
    }
}

void PhoneCable::listenLoop() {
    bool toldMissing = false;
    for (;;) {
        const int fd = usbmux::connectDaemon(m_options.socketPath);
        if (fd < 0) {
            // Logged once per absence, not at each retry; a connection that succeeds arms it
            // again.
            if (!toldMissing)
                log(QStringLiteral("PhoneCable: usbmuxd is not there"));
            toldMissing = true;
            if (!sleepFor(m_options.missingRetry))
                return;
            continue;
        }
        {
            std::lock_guard guard(m_lock);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_blocking.insert(fd);
        }
        if (usbmux::writeMessage(fd, usbmux::listenMessage())) {
            // A payload that does not parse comes back as an empty map, which handle() ignores, so
            // only a broken connection or frame ends this loop.
            while (const auto message = usbmux::readMessage(fd))
                handle(*message);
        }
        {
            // Taken out before the close, or a stop could shut down an unrelated descriptor that
            // was given the same number.
            std::lock_guard guard(m_lock);
            m_blocking.erase(fd);
        }
        ::close(fd);
        // The daemon reports attached phones afresh to each new listener. Tasks run in order, so
        // the old entries are gone before those reports arrive and attached() does not take them
        // for repeats.
        post([this] { droppedAll(); });
        if (!sleepFor(m_options.dropRetry))
            return;
        toldMissing = false;
    }
}

namespace {

std::optional<std::uint64_t> number(const QVariant& value) {
    if (value.typeId() != QMetaType::ULongLong)
        return std::nullopt;
    return value.toULongLong();
}

} // namespace

// Runs on the listener thread, so it copies what it needs and leaves the phone table to the posted
// tasks. Messages without an unsigned DeviceID, such as the reply to the listen request, are
// dropped.
void PhoneCable::handle(const QVariantMap& message) {
    const QString type = message.value(QStringLiteral("MessageType")).toString();
    const auto id = number(message.value(QStringLiteral("DeviceID")));
    if (!id)
        return;
    if (type == QLatin1String("Attached")) {
        const QVariant properties = message.value(QStringLiteral("Properties"));
        if (properties.typeId() != QMetaType::QVariantMap)
            return;
        const QVariantMap map = properties.toMap();
        const QVariant connection = map.value(QStringLiteral("ConnectionType"));
        // Phones reported over the network are passed over; their later detach finds no entry and
        // does nothing.
        if (connection.typeId() != QMetaType::QString || connection.toString() != QLatin1String("USB"))
            return;
        const QVariant serialValue = map.value(QStringLiteral("SerialNumber"));
        const QString serial =
            serialValue.typeId() == QMetaType::QString ? serialValue.toString() : QString::number(*id);
        post([this, id = *id, serial] { attached(id, serial); });
    } else if (type == QLatin1String("Detached")) {
        post([this, id = *id] { detached(id); });
    }
}

void PhoneCable::attached(std::uint64_t id, const QString& serial) {
    if (m_phones.contains(id))
        return;
    Phone& phone = m_phones[id];
    phone.serial = serial;
    phone.generation = ++m_generations;
    log(QStringLiteral("PhoneCable: iPhone %1 on the cable").arg(serial));
    reach(id);
}

void PhoneCable::detached(std::uint64_t id) {
    auto it = m_phones.find(id);
    if (it == m_phones.end())
        return;
    // The entry leaves the table before the mux is closed, so a connect still under way for this
    // phone finds no match in connected().
    Phone phone = std::move(it->second);
    m_phones.erase(it);
    log(QStringLiteral("PhoneCable: iPhone %1 off the cable").arg(phone.serial));
    if (phone.link)
        phone.link->mux()->close(QStringLiteral("unplugged"));
}

void PhoneCable::droppedAll() {
    // detached() erases from the table, so the ids are copied first.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, phone] : m_phones)
        ids.push_back(id);
    for (std::uint64_t id : ids)
        detached(id);
}

void PhoneCable::reach(std::uint64_t id) {
    auto it = m_phones.find(id);
    if (it == m_phones.end() || it->second.trying)
        return;
    Phone& phone = it->second;
    if (phone.link) {
        if (!phone.link->mux()->isClosed())
            return;
        phone.link.reset();
    }
    // Allows one attempt per phone at a time; connected() clears it when the attempt's generation
    // still matches.
    phone.trying = true;
    const std::uint64_t generation = phone.generation;
    std::lock_guard guard(m_lock);
    if (m_stopping)
        return;
    auto slot = m_connects.emplace(m_connects.end());
    *slot = std::thread([this, id, generation, slot] {
        pthread_setname_np(pthread_self(), "phone-cable-con");
        const int fd = connectPhone(id);
        // A thread cannot join itself, so the queue thread takes it off the list and joins it
        // here, when little but its exit remains.
        const bool posted = post([this, id, generation, fd, slot] {
            std::thread done;
            {
                std::lock_guard guard(m_lock);
                done = std::move(*slot);
                m_connects.erase(slot);
            }
            if (done.joinable())
                done.join();
            connected(id, generation, fd);
        });
        // A refused task never runs, so the descriptor is still this thread's to close.
        if (!posted && fd >= 0)
            ::close(fd);
    });
}

// Uses a daemon connection of its own, because a granted one stops carrying messages and becomes
// the tunnel. Blocks until the daemon answers; returns a descriptor the caller owns, or -1.
int PhoneCable::connectPhone(std::uint64_t id) {
    const int fd = usbmux::connectDaemon(m_options.socketPath);
    if (fd < 0)
        return -1;
    {
        std::lock_guard guard(m_lock);
        if (m_stopping) {
            ::close(fd);
            return -1;
        }
        m_blocking.insert(fd);
    }
    bool granted = false;
    if (usbmux::writeMessage(fd, usbmux::connectMessage(id, m_options.phonePort))) {
        if (const auto answer = usbmux::readMessage(fd)) {
            // Only an unsigned 0 is a grant; a missing or differently typed number counts as a
            // refusal.
            const auto result = number(answer->value(QStringLiteral("Number")));
            granted = result && *result == 0;
        }
    }
    {
        std::lock_guard guard(m_lock);
        m_blocking.erase(fd);
    }
    if (!granted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void PhoneCable::connected(std::uint64_t id, std::uint64_t generation, int fd) {
    auto it = m_phones.find(id);
    // If id 5 leaves and returns during a connect, its entry has generation 2 while the result
    // carries 1. The result is discarded, and the new entry's own attempt stays marked as running.
    if (it == m_phones.end() || it->second.generation != generation) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    Phone& phone = it->second;
    phone.trying = false;
    if (fd < 0) {
        // Only the first refusal in a row is logged, since the timer keeps trying; a link that
        // opens resets the count.
        if (++phone.refusals == 1)
            log(QStringLiteral("PhoneCable: no Parvolan answers on iPhone %1 yet").arg(phone.serial));
        return;
    }
    auto link = CablePhoneLink::make(fd, m_connectLocal, m_options.muxOptions);
    if (!link) {
        ::close(fd);
        return;
    }
    phone.refusals = 0;
    phone.link = link;
    log(QStringLiteral("PhoneCable: cable open to iPhone %1").arg(phone.serial));
    if (m_adopt)
        m_adopt(link, QStringLiteral("iphone:") + phone.serial);
}

} // namespace parvolan::cable
