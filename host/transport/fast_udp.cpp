/*
 * Carries audio packets over one UDP socket in both directions and keeps each sender aimed at its
 * peer. The socket and its two threads are made on first need. The receive thread opens datagrams
 * and passes audio packets to the receive option and hellos to the sender with the same tag; the
 * hello thread regularly tells peers where to send. A sender gathers packets into batches and
 * repeats each batch in its next datagram. m_lock guards the endpoint's maps and each sender has
 * its own lock; encryption, sending and the receive and busy options run outside both.
 */
#include "host/transport/fast_udp.h"

#include "host/audio/real_time.h"

#include "host/transport/cable_frame.h"
#include "host/transport/cable_socket_pipes.h"
#include "host/transport/fast_datagram.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace parvolan {

// The socket, shared with the senders so that one outliving the endpoint never writes to a
// descriptor number that was closed and handed out again.
struct FastDatagrams::Sender::Shared {
    explicit Shared(int socket) : fd(socket) {}
    ~Shared() { ::close(fd); }
    const int fd;

    void sendTo(const QByteArray& datagram, const sockaddr_in& to) const {
        // Send errors are not ours to act on: the next batch tries again.
        (void)::sendto(fd, datagram.constData(), std::size_t(datagram.size()), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// One incoming stream. The tag, key, peer and counter pointer are set before the entry enters the
// map and not changed later, so they are read without m_lock; helloTo and window are used only
// under it.
struct FastDatagrams::Listener {
    std::uint32_t tag;
    QByteArray key;
    QString peer;
    std::vector<sockaddr_in> helloTo;
    std::shared_ptr<std::atomic<std::uint64_t>> helloCounter;
    fast::ReplayWindow window;
};

namespace {

// Takes an address in host order and accepts loopback, private and link-local ranges. Only the
// leading bits count: 0xac1f0001 passes the 12-bit test because both sides shift down to 0xac1,
// while 0xac200001 gives 0xac2 and fails.
bool usable(in_addr_t hostOrder) {
    const auto in = [&](std::uint32_t network, int bits) {
        return (hostOrder >> (32 - bits)) == (network >> (32 - bits));
    };
    return in(0x7f000000, 8) || in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16)
           || in(0xa9fe0000, 16);
}

} // namespace

std::vector<sockaddr_in> FastDatagrams::addresses(int port, const QStringList& ips) {
    std::vector<sockaddr_in> out;
    // With the range checked here, the narrowing of the port to 16 bits below cannot wrap.
    if (port < 1 || port > 65535)
        return out;
    for (const QString& ip : ips) {
        in_addr address{};
        // inet_pton takes only numeric IPv4 text, so no name lookup happens. An unusable entry is
        // skipped and the others still count.
        if (::inet_pton(AF_INET, ip.toLatin1().constData(), &address) != 1 || !usable(ntohl(address.s_addr)))
            continue;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr = address;
        target.sin_port = htons(std::uint16_t(port));
        out.push_back(target);
    }
    return out;
}

FastDatagrams::FastDatagrams(Options options) : m_options(std::move(options)) {}

FastDatagrams::~FastDatagrams() {
    std::map<std::uint32_t, std::shared_ptr<Sender>> senders;
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, so that openSocket cannot start threads after this point. The
        // senders are moved out in the same step and closed below without m_lock.
        m_stopping = true;
        senders.swap(m_senders);
    }
    // Senders that outlive the endpoint stop sending.
    for (auto& [tag, sender] : senders)
        sender->close();
    m_stop.notify_all();
    // The receiver waits on descriptors rather than on m_stop, so it needs its own wake-up through
    // the eventfd.
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
    // A receive callback runs on this thread and so must not destroy the endpoint: the thread
    // would be joining itself.
    if (m_receiver.joinable())
        m_receiver.join();
    if (m_helloer.joinable())
        m_helloer.join();
    // Closed only after the join, since the receiver waits on it until then. The socket closes
    // when its last holder lets go, which may be a sender that is still held elsewhere.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Call with m_lock held. The first success makes the socket and both threads, and later calls just
// return true; a failure leaves m_socket empty, so the next call tries again.
bool FastDatagrams::openSocket() {
    if (m_socket)
        return true;
    if (m_stopping)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The port stays 0, which lets the system choose one; getsockname then reads the choice back
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return false;
    }
    // Expedited forwarding, and room for bursts while the receiver is busy.
    const int tos = 0xB8;
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    const int buffer = 262'144;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // These are set before the threads start, because receiveLoop reads m_socket and m_wakeFd
    // without the lock.
    m_socket = std::make_shared<Sender::Shared>(fd);
    m_boundPort = ntohs(address.sin_port);
    m_wakeFd = wakeFd;
    m_receiver = std::thread([this] {
        pthread_setname_np(pthread_self(), "fast-udp-in");
        // Sound waits for this thread: it runs ahead of ordinary threads.
        RealTime::promote(m_options.log);
        receiveLoop();
    });
    m_helloer = std::thread([this] {
        pthread_setname_np(pthread_self(), "fast-udp-hello");
        helloLoop();
    });
    // m_lock is held during this call, so a log function that asks for the port or starts a
    // listener would try to lock it again.
    if (m_options.log)
        m_options.log(QStringLiteral("VelkAudio fast Wi-Fi port %1").arg(m_boundPort));
    return true;
}

// Opens the socket if need be, so asking for the port is enough to start the threads; 0 means it
// could not be opened.
std::uint16_t FastDatagrams::port() {
    std::lock_guard guard(m_lock);
    return openSocket() ? m_boundPort : 0;
}

// Call with m_lock held. Kind, tag and key together name one counter, which stays in m_counters
// when its stream is forgotten or replaced. A stream set up again with the same key goes on from
// there, 501 after 500, where starting over would repeat nonces. Kind and tag have fixed widths,
// so different inputs cannot run together into the same hashed bytes.
std::shared_ptr<std::atomic<std::uint64_t>> FastDatagrams::counterFor(std::uint8_t kind, std::uint32_t tag,
                                                                const QByteArray& key) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&kind), 1));
    hash.addData(cable::beU32(tag));
    hash.addData(key);
    auto& slot = m_counters[hash.result()];
    if (!slot)
        slot = std::make_shared<std::atomic<std::uint64_t>>(0);
    return slot;
}

void FastDatagrams::listen(std::uint32_t tag, const QByteArray& key, const QString& peer) {
    if (!fast::validKey(key))
        return;
    {
        std::lock_guard guard(m_lock);
        if (!openSocket())
            return;
        auto listener = std::make_shared<Listener>();
        listener->tag = tag;
        listener->key = key;
        listener->peer = peer;
        listener->helloCounter = counterFor(std::uint8_t(fast::DatagramKind::Hello), tag, key);
        // Listening again on a tag replaces the entry: the replay window starts empty, and no
        // hellos go out until hello names addresses again.
        m_listeners[tag] = std::move(listener);
    }
    // busyChanged takes m_lock itself, so it is called after the guard has ended.
    busyChanged();
}

// listen must have come first, as an unknown tag is ignored. The new addresses replace the old
// ones, and one hello goes out at once instead of waiting for the next round. A list without
// usable addresses silences the hellos for this stream.
void FastDatagrams::hello(std::uint32_t tag, int port, const QStringList& ips) {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard guard(m_lock);
        auto it = m_listeners.find(tag);
        if (it == m_listeners.end())
            return;
        listener = it->second;
        listener->helloTo = addresses(port, ips);
    }
    sayHello(listener);
}

// Gives nullptr for a key of the wrong length, when no address is usable, or when the socket
// cannot be opened.
std::shared_ptr<FastDatagrams::Sender> FastDatagrams::sender(std::uint32_t tag, const QByteArray& key, int port,
                                                 const QStringList& ips) {
    if (!fast::validKey(key))
        return nullptr;
    std::vector<sockaddr_in> targets = addresses(port, ips);
    if (targets.empty())
        return nullptr;
    std::shared_ptr<Sender> replaced;
    std::shared_ptr<Sender> made;
    {
        std::lock_guard guard(m_lock);
        if (!openSocket())
            return nullptr;
        // With an unchanged key, the new sender and the one it replaces draw on the same atomic
        // counter, so a send still running in the old one cannot take the same number.
        made = std::shared_ptr<Sender>(new Sender(tag, key, std::move(targets), m_socket,
                                                  counterFor(std::uint8_t(fast::DatagramKind::Audio), tag, key),
                                                  m_options.clock));
        auto& slot = m_senders[tag];
        replaced = std::exchange(slot, made);
    }
    // Whoever still holds the old sender can go on calling send, which then does nothing.
    if (replaced)
        replaced->close();
    busyChanged();
    return made;
}

// Ends both directions of a tag. Its counters stay, so a later stream with the same key does not
// count from the start.
void FastDatagrams::forget(std::uint32_t tag) {
    std::shared_ptr<Sender> removed;
    {
        std::lock_guard guard(m_lock);
        m_listeners.erase(tag);
        if (auto it = m_senders.find(tag); it != m_senders.end()) {
            removed = it->second;
            m_senders.erase(it);
        }
    }
    if (removed)
        removed->close();
    busyChanged();
}

void FastDatagrams::busyChanged() {
    bool busy = false;
    {
        std::lock_guard guard(m_lock);
        busy = !m_listeners.empty() || !m_senders.empty();
    }
    // Called without the lock, so the option may call back into the endpoint. It is told after
    // each change, even when the value is the same as before.
    if (m_options.busy)
        m_options.busy(busy);
}

void FastDatagrams::handle(QByteArrayView datagram, const sockaddr_in& from) {
    const auto header = fast::peek(datagram);
    if (!header)
        return;
    if (header->kind == std::uint8_t(fast::DatagramKind::Audio)) {
        std::shared_ptr<Listener> listener;
        {
            std::lock_guard guard(m_lock);
            auto it = m_listeners.find(header->tag);
            if (it == m_listeners.end())
                return;
            listener = it->second;
        }
        // The tag that found this listener was not yet authenticated; opening with the listener's
        // key proves it along with the rest of the header. No lock is held while decrypting, and
        // the shared pointer keeps the listener alive if forget erases it meanwhile.
        const auto opened = fast::open(datagram, listener->key);
        if (!opened)
            return;
        {
            std::lock_guard guard(m_lock);
            // The window is asked only after the datagram has proved authentic. Otherwise a
            // made-up high counter would move it forward and real datagrams would be refused as
            // too old.
            if (!listener->window.accept(opened->counter))
                return;
        }
        if (m_options.receive) {
            // The packets are views into the opened body, so the callback must copy what it keeps.
            // A sender that repeats its batches delivers the same packet under two counters, and
            // the window does not filter that.
            for (QByteArrayView packet : fast::audioEntries(opened->body))
                m_options.receive(packet, listener->peer);
        }
    } else if (header->kind == std::uint8_t(fast::DatagramKind::Hello)) {
        std::shared_ptr<Sender> sender;
        {
            std::lock_guard guard(m_lock);
            auto it = m_senders.find(header->tag);
            if (it == m_senders.end())
                return;
            sender = it->second;
        }
        const auto opened = fast::open(datagram, sender->m_key);
        // The body must hold the 8-byte hello counter that is read next; further bytes are
        // ignored.
        if (!opened || opened->body.size() < 8)
            return;
        sender->acceptHello(cable::getU64(opened->body.constData()), from);
    }
}

void FastDatagrams::receiveLoop() {
    const int fd = m_socket->fd;
    // 64 KiB is more than the largest UDP payload, so a datagram is not cut off.
    QByteArray buffer(65'536, Qt::Uninitialized);
    for (;;) {
        if (!cable::waitReadableUnlessWoken(fd, m_wakeFd))
            return;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), std::size_t(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        handle(QByteArrayView(buffer.constData(), n), from);
    }
}

void FastDatagrams::helloLoop() {
    for (;;) {
        std::vector<std::shared_ptr<Listener>> listeners;
        {
            std::unique_lock guard(m_lock);
            // The first round comes only after a full interval; the hello sent directly by hello
            // covers the time before it. The predicate makes a stop end the wait early.
            if (m_stop.wait_for(guard, m_options.helloEvery, [&] { return m_stopping; }))
                return;
            // The entries are copied because sayHello takes m_lock itself and must run after the
            // guard has ended.
            for (const auto& [tag, listener] : m_listeners)
                listeners.push_back(listener);
        }
        for (const auto& listener : listeners)
            sayHello(listener);
    }
}

void FastDatagrams::sayHello(const std::shared_ptr<Listener>& listener) {
    std::vector<sockaddr_in> to;
    std::shared_ptr<Sender::Shared> socket;
    // hello and the hello thread can be here at the same time, and the atomic step gives each its
    // own number. A number used up without sending does no harm, since acceptHello only asks for a
    // higher one.
    const std::uint64_t counter = ++*listener->helloCounter;
    {
        std::lock_guard guard(m_lock);
        to = listener->helloTo;
        socket = m_socket;
    }
    if (!socket || to.empty())
        return;
    // The counter travels in the body as well as in the nonce, because the receiving side compares
    // the one in the body.
    const auto datagram = fast::seal(listener->key, fast::DatagramKind::Hello, listener->tag, counter, cable::beU64(counter));
    if (!datagram)
        return;
    for (const sockaddr_in& address : to)
        socket->sendTo(*datagram, address);
}

// The sender.

FastDatagrams::Sender::Sender(std::uint32_t tag, QByteArray key, std::vector<sockaddr_in> targets,
                        std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                        Clock clock)
    : m_tag(tag), m_key(std::move(key)), m_targets(std::move(targets)), m_shared(std::move(shared)),
      m_counter(std::move(counter)), m_clock(clock ? std::move(clock) : Clock([] {
          // Steady time does not run backwards, and it is counted in microseconds because the
          // waits are added to the packets' ages unconverted.
          return std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
      })) {}

bool FastDatagrams::Sender::isClosed() const {
    std::lock_guard guard(m_lock);
    return m_closed;
}

// A send that has already passed its check still puts out its batches; later calls return at once.
void FastDatagrams::Sender::close() {
    std::lock_guard guard(m_lock);
    m_closed = true;
}

std::vector<sockaddr_in> FastDatagrams::Sender::destinations() const {
    std::lock_guard guard(m_lock);
    return m_locked ? std::vector<sockaddr_in>{m_lockedTo} : m_targets;
}

void FastDatagrams::Sender::acceptHello(std::uint64_t counter, const sockaddr_in& from) {
    std::lock_guard guard(m_lock);
    // After hello 5, a late 3 or a repeated 5 changes nothing, while 6 moves the target to the
    // address it came from. The stream thus follows a peer whose address changes, and an old hello
    // cannot pull it back.
    if (counter <= m_lastHello)
        return;
    m_lastHello = counter;
    m_lockedTo = from;
    m_locked = true;
}

// Call with m_lock held and before m_pending is moved away, as the stored offsets point into it. A
// packet of age 1000 gathered at 50000 and sent at 53000 leaves with age 4000.
void FastDatagrams::Sender::ageByWait(std::int64_t now) {
    char* bytes = m_pending.data();
    for (const Gathered& packet : m_gathered) {
        const std::int64_t waited = now - packet.since;
        // A packet too short for its header carries no age; one whose age is already past the
        // most a packet may say is left as it came.
        if (waited <= 0 || packet.size < 12)
            continue;
        // The age is a big-endian number in bytes 8 to 11 of the packet, hence the minimum of 12
        // bytes above.
        char* age = bytes + packet.at + 8;
        const std::uint32_t was = cable::getU32(age);
        if (was <= kMaxAgeUs)
            cable::putU32(age, std::uint32_t(std::min<std::int64_t>(std::int64_t(was) + waited, kMaxAgeUs)));
    }
    m_gathered.clear();
}

// Call with m_lock held. Batches A, B and C go out as A, AB and BC, so one lost datagram costs no
// packet if the next one arrives.
QByteArray FastDatagrams::Sender::takePending(std::uint64_t& counter, std::int64_t now) {
    // The previous batch goes again as it went the first time: its ages already hold its wait.
    ageByWait(now);
    counter = ++*m_counter;
    QByteArray body = m_previous + m_pending;
    m_previous = std::exchange(m_pending, QByteArray());
    m_pendingFrames = 0;
    return body;
}

void FastDatagrams::Sender::send(QByteArrayView packet) {
    // An entry's length is 16 bits; a larger packet cannot be carried.
    if (packet.isEmpty() || packet.size() > 0xffff)
        return;
    struct Batch {
        std::uint64_t counter;
        QByteArray body;
    };
    std::vector<Batch> batches;
    std::vector<sockaddr_in> to;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        // One reading for the whole call: a packet sent in the call that brought it waited nothing.
        const std::int64_t now = m_clock();
        // Tested before the packet is added: if the new entry would bring the batch to
        // kBatchBytes, the gathered packets leave first. A large packet on its own still becomes a
        // batch, and the repeated previous batch comes on top of this limit.
        if (!m_pending.isEmpty() && std::size_t(m_pending.size() + 2 + packet.size()) >= kBatchBytes) {
            Batch batch;
            batch.body = takePending(batch.counter, now);
            batches.push_back(std::move(batch));
        }
        // The length goes in high byte first, as audioEntries reads it: 400 becomes 0x01 0x90.
        m_pending.append(char(packet.size() >> 8)).append(char(packet.size() & 0xff));
        // Recorded after the two length bytes, so the offset is that of the packet's own first
        // byte.
        m_gathered.push_back({m_pending.size(), packet.size(), now});
        m_pending.append(packet.data(), packet.size());
        // Bytes 2 and 3 are added up as a big-endian number: 0x01 0xE0 adds 480. A shorter packet
        // adds nothing.
        if (packet.size() >= 4)
            m_pendingFrames += (std::uint32_t(std::uint8_t(packet[2])) << 8) | std::uint8_t(packet[3]);
        // This can be the second batch of one call: the older packets left above because of their
        // size, and the new one now fills a batch by itself.
        if (m_pendingFrames >= kBatchFrames) {
            Batch batch;
            batch.body = takePending(batch.counter, now);
            batches.push_back(std::move(batch));
        }
        // The targets are copied under the lock, so encrypting and sending below do not hold up
        // acceptHello or another send.
        to = m_locked ? std::vector<sockaddr_in>{m_lockedTo} : m_targets;
    }
    for (const Batch& batch : batches) {
        const auto datagram = fast::seal(m_key, fast::DatagramKind::Audio, m_tag, batch.counter, batch.body);
        if (!datagram)
            continue;
        for (const sockaddr_in& address : to)
            m_shared->sendTo(*datagram, address);
    }
}

} // namespace parvolan
