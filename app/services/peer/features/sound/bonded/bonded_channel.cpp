/*
 * Numbers each outgoing message, writes it to the joined roads and turns what arrives on them back
 * into one ordered stream. Sending runs through `send`, which records the message for replay and
 * frames it under `m_sendLock`. Receiving runs through `receive`, which holds early numbers in
 * `m_in` until their turn and then delivers them with no lock held; a tap on a road's thread may
 * take the next byte frame before that, using the same `m_in`. A road leaves through `lost`, which
 * starts the linger wait after the last one, and `close` ends the roads, the waits and the channel
 * together.
 */
#include "app/services/peer/features/sound/bonded/bonded_channel.h"

#include "app/services/peer/features/sound/bonded/bonded_frames.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace parvolan {

namespace {

// The timer is a member and also the context of its own connection, so destroying the shot stops
// the wait and drops the action with it. It needs a running event loop on the thread that creates
// it.
class EventLoopShot : public OneShot {
public:
    EventLoopShot(std::chrono::milliseconds wait, std::function<void()> action) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(action));
        m_timer.start(wait);
    }

private:
    QTimer m_timer;
};

// The address in hexadecimal, so a socket at 0x7f10 gets "socket:7f10". The road holds the socket,
// so no other socket can have that address while the road is listed.
QString keyOf(const MessageChannel* socket) {
    return QStringLiteral("socket:%1").arg(quintptr(socket), 0, 16);
}

} // namespace

std::unique_ptr<OneShot> startEventLoopShot(std::chrono::milliseconds wait, std::function<void()> action) {
    return std::make_unique<EventLoopShot>(wait, std::move(action));
}

BondedChannel::BondedChannel(Options options, QObject* parent)
    : MessageChannel(parent)
    , m_options(std::move(options)) {
    // Options may carry an empty starter, and `lost` and `afterDelivery` call it without a test.
    if (!m_options.startShot)
        m_options.startShot = startEventLoopShot;
}

BondedChannel::~BondedChannel() {
    // No one listens any more; the roads still learn that the channel ended.
    m_onRoadLost = nullptr;
    // Keeps the `ended` signal that `close` emits from reaching receivers during destruction. On a
    // channel that is already closed, `close` returns at once.
    blockSignals(true);
    close();
}

void BondedChannel::addRoad(std::shared_ptr<MessageChannel> socket, QString key) {
    if (!socket)
        return;
    if (m_closed) {
        socket->close();
        return;
    }
    if (key.isEmpty())
        key = keyOf(socket.get());
    if (QThread* const thread = m_roadThread.load())
        socket->moveNetworkTo(thread);
    tapRoad(*socket);
    std::shared_ptr<Road> replaced;
    auto road = std::make_shared<Road>();
    road->key = key;
    road->socket = socket;
    {
        // Joining the list and replaying happen under one lock. A sender on another thread
        // therefore numbers its message either before this, and it is in the replay, or after it,
        // and the road gets it from `send`; none falls in between.
        const std::lock_guard lock(m_sendLock);
        const auto old = std::find_if(m_roads.begin(), m_roads.end(), [&](const auto& entry) { return entry.first == key; });
        if (old != m_roads.end()) {
            replaced = old->second;
            m_roads.erase(old);
        }
        m_roads.emplace_back(key, road);

        // The recent messages of both kinds, in the order they were numbered.
        std::vector<std::pair<quint64, Message>> replay;
        replay.reserve(m_textReplay.size() + m_byteReplay.size());
        for (const auto& [sequence, text] : m_textReplay)
            replay.emplace_back(sequence, text);
        for (const auto& [sequence, bytes] : m_byteReplay)
            replay.emplace_back(sequence, bytes);
        // Each replay is in order by itself, but the two interleave: texts 1 and 4 with bytes 2
        // and 3 must go out as 1, 2, 3, 4. What the other side already has, it drops by number.
        std::sort(replay.begin(), replay.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [sequence, message] : replay)
            sendFrame(*road, sequence, message);
    }
    // A road is ended only once it is out of the list, where no sender can reach it.
    if (replaced)
        endRoad(*replaced);
    // With a road back, the wait that would close the channel is called off.
    m_lingerTimer.reset();

    // The socket keeps the handler and the road keeps the socket, so a strong pointer in the
    // handler would keep all of them alive in a ring.
    const std::weak_ptr<Road> weak = road;
    MessageChannel* source = socket.get();
    road->subscription.push_back(connect(source, &MessageChannel::textReceived, this, [this](const QString& frame) {
        receiveText(frame);
    }));
    road->subscription.push_back(connect(source, &MessageChannel::bytesReceived, this, [this](const QByteArray& frame) {
        receiveBytes(frame);
    }));
    road->subscription.push_back(connect(source, &MessageChannel::ended, this, [this, key, weak] {
        if (const std::shared_ptr<Road> held = weak.lock())
            lost(key, held);
    }));
    // The callback may close the channel, which is why `m_closed` is tested again before the late
    // end is handled.
    roadLost();
    // A socket that ended before it joined counts as lost at once.
    if (!m_closed && socket->isClosed())
        lost(key, road);
}

void BondedChannel::loseRoad(const QString& key) {
    const auto found = std::find_if(m_roads.begin(), m_roads.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != m_roads.end()) {
        // A copy and not a reference into `m_roads`, because `lost` erases that entry and goes on
        // using the road.
        const std::shared_ptr<Road> road = found->second;
        lost(key, road);
    }
}

QStringList BondedChannel::roads() const {
    QStringList keys;
    for (const auto& entry : m_roads)
        keys.append(entry.first);
    return keys;
}

bool BondedChannel::hasRoad(const QString& key) const {
    return std::any_of(m_roads.begin(), m_roads.end(), [&](const auto& entry) { return entry.first == key; });
}

void BondedChannel::moveNetworkTo(QThread* thread) {
    // Null is ignored, so the thread can be changed later but not cleared.
    if (!thread)
        return;
    m_roadThread = thread;
    const std::lock_guard lock(m_sendLock);
    for (const auto& entry : m_roads)
        entry.second->socket->moveNetworkTo(thread);
}

bool BondedChannel::sendText(const QString& text) { return send(text); }
bool BondedChannel::sendBytes(const QByteArray& bytes) { return send(bytes); }

// False means only that the channel is closed. With no road, or with all of them stalled, the
// message still gets its number and its place in the replay, and the result is true.
bool BondedChannel::send(Message message) {
    const std::lock_guard lock(m_sendLock);
    if (m_closed)
        return false;
    const quint64 sequence = ++m_sent;
    if (const auto* text = std::get_if<QString>(&message)) {
        // Each kind has its own limit so that a burst of one cannot push out the other: after one
        // text and then 150 byte messages, the text is still kept beside the last 100 byte
        // messages.
        m_textReplay.emplace_back(sequence, *text);
        if (qsizetype(m_textReplay.size()) > kTextReplay)
            m_textReplay.pop_front();
    } else {
        m_byteReplay.emplace_back(sequence, std::get<QByteArray>(message));
        if (qsizetype(m_byteReplay.size()) > kByteReplay)
            m_byteReplay.pop_front();
    }
    // A copy of the list: a road that fails while it takes the frame may leave it.
    const auto roads = m_roads;
    for (const auto& entry : roads) {
        // The copied list can still name a road that `lost` ended during this loop, hence the test
        // of `ended`. A road skipped for its backlog is not sent this number later; the receiver
        // has to get it from another road.
        if (!entry.second->ended && entry.second->socket->backlog() < kRoadBacklogLimit)
            sendFrame(*entry.second, sequence, message);
    }
    return true;
}

void BondedChannel::sendFrame(Road& road, quint64 sequence, const Message& message) {
    // A road that cannot take the frame is left to its own end; the other roads carry it.
    if (const auto* text = std::get_if<QString>(&message))
        road.socket->sendText(bonded_frames::text(sequence, *text));
    else
        road.socket->sendBytes(bonded_frames::bytes(sequence, std::get<QByteArray>(message)));
}

// The road must still be the one listed under the key. A second report of the same loss, or a late
// one from a road that was replaced, therefore changes nothing.
void BondedChannel::lost(const QString& key, const std::shared_ptr<Road>& road) {
    {
        const std::lock_guard lock(m_sendLock);
        const auto found = std::find_if(m_roads.begin(), m_roads.end(), [&](const auto& entry) { return entry.first == key; });
        if (found == m_roads.end() || found->second != road)
            return;
        m_roads.erase(found);
    }
    endRoad(*road);
    roadLost();
    // Tested after the callback, which may have added a road or closed the channel; in either case
    // no wait is started.
    if (m_roads.empty() && !m_closed && !m_lingerTimer)
        m_lingerTimer = m_options.startShot(m_options.linger, [this] { close(); });
}

void BondedChannel::endRoad(Road& road) {
    if (road.ended)
        return;
    // Marked and disconnected before the socket is closed, so that an `ended` signal from that
    // close does not come back into `lost`.
    road.ended = true;
    for (const QMetaObject::Connection& link : road.subscription)
        disconnect(link);
    road.subscription.clear();
    road.socket->setBytesTap({});
    road.socket->close();
}

void BondedChannel::receiveText(const QString& frame) {
    const std::optional<bonded_frames::TextFrame> read = bonded_frames::readText(frame);
    if (!read)
        return;
    // The other side's `close` sends this. It takes effect at once, so messages still waiting
    // behind a gap are dropped.
    if (read->sequence == 0) {
        close();
        return;
    }
    receive(read->sequence, read->message);
}

void BondedChannel::receiveBytes(const QByteArray& frame) {
    std::optional<bonded_frames::ByteFrame> read = bonded_frames::readBytes(frame);
    if (!read)
        return;
    receive(read->sequence, std::move(read->message));
}

// With 5 as the next number, 7 and then 6 are put aside; 5 then releases 5, 6 and 7 and makes 8
// the next, and a second 6 counts as a duplicate. Delivery happens after the lock is released,
// because `deliver` takes the same lock, which is not recursive.
void BondedChannel::receive(quint64 sequence, Message message) {
    std::vector<Message> ready;
    bool tooMany = false;
    {
        const std::lock_guard hold(m_in->lock);
        if (m_closed)
            return;
        // The first number to arrive sets the start: after a first frame 41, a 40 that comes later
        // is dropped as already seen.
        if (!m_in->next)
            m_in->next = sequence;
        if (sequence < *m_in->next || m_in->pending.count(sequence)) {
            ++m_duplicates;
            return;
        }
        if (sequence == *m_in->next) {
            ready.push_back(std::move(message));
            m_in->next = sequence + 1;
            drainInto(ready);
        } else {
            m_in->pending.emplace(sequence, std::move(message));
            // The 201st waiting message is the first to go over the limit.
            tooMany = qsizetype(m_in->pending.size()) > kPendingLimit;
        }
    }
    deliverAll(ready);
    afterDelivery(tooMany);
}

// The map is sorted, so its first entry is the lowest number. With 6 next and 6, 7 and 9 pending,
// it moves 6 and 7, makes 8 the next and leaves 9.
void BondedChannel::drainInto(std::vector<Message>& ready) {
    auto& pending = m_in->pending;
    while (!pending.empty() && pending.begin()->first == *m_in->next) {
        ready.push_back(std::move(pending.begin()->second));
        pending.erase(pending.begin());
        m_in->next = *m_in->next + 1;
    }
}

void BondedChannel::deliverAll(const std::vector<Message>& ready) {
    for (const Message& message : ready) {
        // A receiver may close the channel while it handles a message; the rest of the batch is
        // then dropped.
        if (m_closed)
            return;
        deliver(message);
    }
}

// The gap timer belongs to this thread alone: the roads' taps take only what follows in order.
void BondedChannel::afterDelivery(bool tooMany) {
    if (m_closed)
        return;
    bool waiting = false;
    {
        const std::lock_guard hold(m_in->lock);
        waiting = !m_in->pending.empty();
    }
    // A wait that already runs is left alone, so messages that keep arriving behind a gap cannot
    // put off its end.
    if (!waiting)
        m_gapTimer.reset();
    else if (tooMany)
        skipGap();
    else if (!m_gapTimer)
        m_gapTimer = m_options.startShot(m_options.gapWait, [this] { skipGap(); });
}

// With 5 missing and 8, 9 and 12 pending, it jumps to 8, delivers 8 and 9 and makes 10 the next. A
// 5 that arrives after this is dropped as a duplicate.
void BondedChannel::skipGap() {
    m_gapTimer.reset();
    std::vector<Message> ready;
    {
        const std::lock_guard hold(m_in->lock);
        if (m_in->pending.empty() || m_closed)
            return;
        m_in->next = m_in->pending.begin()->first;
        drainInto(ready);
    }
    deliverAll(ready);
    // In that example 12 still waits, so a new wait starts for the gap before it.
    afterDelivery(false);
}

bool BondedChannel::Receiving::take(const QByteArray& frame) {
    std::optional<bonded_frames::ByteFrame> read = bonded_frames::readBytes(frame);
    if (!read)
        return false;
    // Held while the tap runs, so two roads cannot hand over the same number and `close` waits for
    // a tap in progress. The tap must not call anything that takes this lock, such as
    // `setBytesTap`. Pending messages also rule out the short way, since nothing here would drain
    // those that follow.
    const std::lock_guard hold(lock);
    // Anything out of turn goes the channel's way, which puts it in order.
    if (closed || !tap || !next || read->sequence != *next || !pending.empty())
        return false;
    // When the tap refuses, `next` stays as it is, so the frame is still the next one when it
    // reaches `receive`.
    if (!tap(read->message))
        return false;
    next = read->sequence + 1;
    return true;
}

void BondedChannel::setBytesTap(BytesTap tap) {
    {
        const std::lock_guard hold(m_in->lock);
        m_in->tap = std::move(tap);
    }
    const std::lock_guard lock(m_sendLock);
    for (const auto& entry : m_roads)
        tapRoad(*entry.second->socket);
}

void BondedChannel::tapRoad(MessageChannel& socket) {
    bool tapped = false;
    {
        const std::lock_guard hold(m_in->lock);
        tapped = bool(m_in->tap);
    }
    if (!tapped) {
        socket.setBytesTap({});
        return;
    }
    // Captures the shared `m_in` and not the channel, so a road's thread can finish a frame even
    // while the channel is being destroyed.
    socket.setBytesTap([in = m_in](const QByteArray& frame) { return in->take(frame); });
}

void BondedChannel::deliver(const Message& message) {
    if (const auto* text = std::get_if<QString>(&message)) {
        emit textReceived(*text);
        return;
    }
    // The tap is copied out and called without the lock, unlike in `take`. Bytes it refuses go out
    // as a signal.
    const QByteArray& bytes = std::get<QByteArray>(message);
    BytesTap tap;
    {
        const std::lock_guard hold(m_in->lock);
        tap = m_in->tap;
    }
    if (!tap || !tap(bytes))
        emit bytesReceived(bytes);
}

// `m_closed` is set under the send lock, so no message is numbered after it, and a repeated call
// returns at once. The end signal must go out before `endRoad` closes the socket.
void BondedChannel::close() {
    if (m_closed)
        return;
    std::vector<std::pair<QString, std::shared_ptr<Road>>> roads;
    {
        const std::lock_guard lock(m_sendLock);
        m_closed = true;
        roads = std::exchange(m_roads, {});
    }
    m_gapTimer.reset();
    m_lingerTimer.reset();
    for (const auto& entry : roads) {
        Road& road = *entry.second;
        if (!road.ended)
            road.socket->sendText(bonded_frames::text(0, QString()));
        endRoad(road);
    }
    {
        // The taps on the roads' threads see only `m_in`, not `m_closed`, so the end is recorded
        // here too.
        const std::lock_guard hold(m_in->lock);
        m_in->closed = true;
        m_in->pending.clear();
    }
    roadLost();
    emit ended();
}

void BondedChannel::roadLost() {
    if (m_onRoadLost) {
        // The callback may replace itself; it runs from a copy.
        const std::function<void()> callback = m_onRoadLost;
        callback();
    }
}

} // namespace parvolan
