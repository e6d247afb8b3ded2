/*
 * Runs one sound conversation over a message channel: incoming text is parsed, classified and then
 * answered here, kept or handed to the owner, while incoming bytes go to the owner raw or as
 * decoded packets. What the conversation knows lives in a shared `State`, so that a waiting
 * request or a signal being handled can outlive the link object. Nothing is received before
 * `start`, which connects the channel's signals, says hello and sets off the pings. Closing
 * completes `closed` before its other steps, and later sends, pings and requests check that mark.
 */
#include "app/services/sound_sharing/audio_link.h"

#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_link_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace parvolan {

namespace {

// Each side numbers its own streams, so both may open one at the same moment.
constexpr int kDialerFirstStream = 1;
constexpr int kAnswererFirstStream = 128;
// The dialer's numbers run from 1 to 1 + 126 = 127 and the answerer's begin at 128; a larger count
// would make the two ranges overlap.
constexpr int kStreamsPerSide = 127;

// Has the "ok" and "why" of a real answer, so a caller reads a refusal, a timeout and a close the
// same way.
QJsonObject endedRequest(const QString& why) {
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("why"), why}};
}

} // namespace

struct AudioLink::State : std::enable_shared_from_this<AudioLink::State> {
    State(std::shared_ptr<MessageChannel> channel, bool dialer, Options options)
        : channel(std::move(channel))
        , dialer(dialer)
        , options(std::move(options)) {
        // `this->` matters: the parameter of the same name has already been moved from.
        if (!this->options.now)
            this->options.now = &AudioClock::now;
    }

    std::shared_ptr<MessageChannel> channel;
    const bool dialer;
    Options options;
    ClockSync clock;
    std::optional<QString> key;
    std::optional<QString> name;
    QStringList has;
    MessageCallback onMessage;
    PacketCallback onPacket;
    FrameCallback onFrame;
    toolkit::Completer<void> ready;
    toolkit::Completer<void> closed;
    // The newest request of each stream number, where answers are matched. If requests A and B
    // both use stream 5, B holds the entry: an answer for 5 ends B, and A waits on until its
    // deadline or a close.
    std::map<std::int64_t, toolkit::Completer<QJsonObject>> pending;
    // Every request still waiting, also one whose stream a later request took over: closing
    // ends them all.
    std::map<const void*, toolkit::Completer<QJsonObject>> waiting;
    std::set<int> usedStreams;
    // The channel's signals reach the link through this object.
    std::unique_ptr<QObject> subscription;
    std::unique_ptr<DeadlineTimer> pingAlarm;
    // The alarm that fired last: it is still inside its own call while the next one is set.
    std::unique_ptr<DeadlineTimer> spentPingAlarm;
    std::uint64_t streamCounter = 0;
    int pings = 0;

    // Called from `start` because `weak_from_this` is still empty inside the constructor. Weak
    // pointers keep the connections from holding the state alive; each lock holds it for the
    // length of one call, even if a callback drops the link.
    void subscribe() {
        subscription = std::make_unique<QObject>();
        const std::weak_ptr<State> weak = weak_from_this();
        QObject::connect(channel.get(), &MessageChannel::textReceived, subscription.get(), [weak](const QString& text) {
            if (const auto self = weak.lock())
                self->receiveText(text);
        });
        QObject::connect(channel.get(), &MessageChannel::bytesReceived, subscription.get(),
                         [weak](const QByteArray& bytes) {
                             if (const auto self = weak.lock())
                                 self->receiveBytes(bytes);
                         });
        QObject::connect(channel.get(), &MessageChannel::ended, subscription.get(), [weak] {
            if (const auto self = weak.lock())
                self->close();
        });
    }

    void receiveText(const QString& text) {
        // Taken before parsing, so that the time spent on the JSON does not count as travel time
        // in the clock samples.
        const std::int64_t now = options.now();
        const std::optional<QJsonObject> message = audio_link_reader::readObject(text);
        if (message)
            control(*message, now);
    }

    void receiveBytes(const QByteArray& bytes) {
        const std::int64_t now = options.now();
        if (onFrame) {
            // Called through a copy: the callback may set another in its place, which would
            // destroy the stored function while it runs.
            const FrameCallback callback = onFrame;
            callback(bytes, now);
            return;
        }
        std::optional<AudioPacket> packet = AudioPacket::decode(bytes);
        if (packet && onPacket) {
            const PacketCallback callback = onPacket;
            callback(*packet, now);
        }
    }

    void control(const QJsonObject& message, std::int64_t now) {
        using namespace audio_link_reader;
        const Control read = classify(message);
        if (const auto* hello = std::get_if<Hello>(&read)) {
            // The fields are filled before `ready` completes, so whoever waits on it finds them
            // set. An id or name that is blank, too long or no text leaves its field empty.
            key = hello->id;
            name = hello->name;
            has = hello->has;
            ready.complete();
            handOn(message);
        } else if (const auto* words = std::get_if<Has>(&read)) {
            has = words->has;
            handOn(message);
        } else if (const auto* ping = std::get_if<Ping>(&read)) {
            send(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                             {QStringLiteral("t"), ping->t},
                             {QStringLiteral("theirs"), qint64(now)}});
        } else if (const auto* pong = std::get_if<Pong>(&read)) {
            // A sample is the arrival here, this side's own stamp come back, and the other clock's
            // reading. A ping sent at 1000, stamped 9000 over there and back at 1400 gives
            // add(1400, 1000, 9000).
            clock.add(now, pong->t, pong->theirs);
        } else if (const auto* answer = std::get_if<Answer>(&read)) {
            // An answer nobody waits for is the other side's business alone: never handed on.
            const auto waiting = pending.find(answer->stream);
            if (waiting != pending.end() && !waiting->second.isCompleted()) {
                // The copy shares its result with the waiting request, which erases the map entry
                // once it resumes. Until then the entry stays, and the `isCompleted` test drops a
                // second answer.
                toolkit::Completer<QJsonObject> slot = waiting->second;
                slot.complete(message);
            }
        } else if (std::holds_alternative<Other>(read)) {
            handOn(message);
        }
    }

    void handOn(const QJsonObject& message) {
        if (!onMessage)
            return;
        const MessageCallback callback = onMessage;
        callback(message);
    }

    bool sendable() const { return !closed.isCompleted(); }

    void send(const QJsonObject& message) {
        if (!sendable())
            return;
        if (!channel->sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))))
            close();
    }

    void sendBytes(const QByteArray& bytes) {
        if (!sendable())
            return;
        if (!channel->sendBytes(bytes))
            close();
    }

    void ping() {
        send(QJsonObject{{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("t"), qint64(options.now())}});
    }

    void schedulePing() {
        std::unique_ptr<DeadlineTimer> next = deadlineTimer(options.timers);
        const std::weak_ptr<State> weak = weak_from_this();
        // `start` sends one uncounted ping; six short waits then put the next at about 150, 300
        // and on to 900 ms. With `pings` at 6 the following one comes near 1900 ms.
        next->start(pings < kFastPings ? kFastPing : kSlowPing, [weak] {
            if (const auto self = weak.lock())
                self->pingDue();
        });
        spentPingAlarm = std::exchange(pingAlarm, std::move(next));
    }

    void pingDue() {
        if (!sendable())
            return;
        ping();
        ++pings;
        // A refused ping has closed the link by now, and an alarm set after that would escape the
        // cleanup in `close`.
        if (sendable())
            schedulePing();
    }

    void close() {
        if (closed.isCompleted())
            return;
        // Whoever waits on `closed` may drop the link that holds this state.
        const std::shared_ptr<State> keep = shared_from_this();
        // Completed first, so that a nested `close` returns at once and nothing more is sent while
        // the steps below run.
        closed.complete();
        pingAlarm.reset();
        spentPingAlarm.reset();
        // Disconnected rather than dropped: this may run inside one of those very connections.
        if (subscription)
            QObject::disconnect(channel.get(), nullptr, subscription.get(), nullptr);
        channel->close();
        // Each waiting request takes its own entries out as it ends, so the slots are taken first.
        std::vector<toolkit::Completer<QJsonObject>> ending;
        for (const auto& [id, slot] : waiting)
            ending.push_back(slot);
        const QJsonObject ended = endedRequest(QStringLiteral("closed"));
        for (toolkit::Completer<QJsonObject>& slot : ending)
            slot.complete(ended);
    }
};

AudioLink::AudioLink(std::shared_ptr<MessageChannel> channel, bool dialer, Options options)
    : m_state(std::make_shared<State>(std::move(channel), dialer, std::move(options))) {}

AudioLink::~AudioLink() {
    // A waiting request holds the state itself, so dropping `m_state` alone would leave it waiting
    // for its deadline.
    m_state->close();
}

void AudioLink::setOnMessage(MessageCallback callback) {
    m_state->onMessage = std::move(callback);
}

void AudioLink::setOnPacket(PacketCallback callback) {
    m_state->onPacket = std::move(callback);
}

void AudioLink::setOnFrame(FrameCallback callback) {
    m_state->onFrame = std::move(callback);
}

void AudioLink::start(const QStringList& has, const QString& id, const QString& name) {
    if (m_state->closed.isCompleted() || m_state->subscription)
        return;
    m_state->subscribe();
    m_state->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                              {QStringLiteral("v"), 1},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("has"), QJsonArray::fromStringList(has)}});
    // The hello may already have closed the link. The alarm is set before the first ping so that,
    // if that ping is refused, `close` finds the alarm and drops it.
    if (m_state->sendable())
        m_state->schedulePing();
    m_state->ping();
}

void AudioLink::send(const QJsonObject& message) {
    m_state->send(message);
}

void AudioLink::sendBytes(const QByteArray& bytes) {
    m_state->sendBytes(bytes);
}

void AudioLink::sendPacket(const AudioPacket& packet) {
    m_state->sendBytes(packet.encode());
}

Task<QJsonObject> AudioLink::request(QJsonObject message) {
    // Nothing below touches `this` after the wait: the owner may drop the link meanwhile.
    const std::shared_ptr<State> state = m_state;
    const std::optional<std::int64_t> stream = audio_link_reader::integerOf(message.value(QLatin1String("stream")));
    if (!stream)
        throw std::invalid_argument("A request needs an integer stream");
    if (state->closed.isCompleted())
        co_return endedRequest(QStringLiteral("closed"));
    toolkit::Completer<QJsonObject> slot;
    // Both entries are made before sending: a refused send closes the link, and `close` can then
    // end this slot with "closed", so the wait below has its result already.
    state->pending.insert_or_assign(*stream, slot);
    state->waiting.emplace(slot.id(), slot);
    state->send(message);
    const QJsonObject unanswered = endedRequest(QStringLiteral("No answer"));
    QJsonObject result = co_await withDeadline(slot, kAnswerLimit, unanswered, state->options.timers);
    state->waiting.erase(slot.id());
    // A later request on the same stream may have put its own slot there meanwhile.
    const auto entry = state->pending.find(*stream);
    if (entry != state->pending.end() && entry->second.id() == slot.id())
        state->pending.erase(entry);
    co_return result;
}

void AudioLink::answer(std::int64_t stream, bool ok, const QJsonObject& more, const std::optional<QString>& why) {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("answer")},
                        {QStringLiteral("stream"), qint64(stream)},
                        {QStringLiteral("ok"), ok}};
    if (why)
        message.insert(QStringLiteral("why"), *why);
    // Added last, so an entry named like one set above replaces it.
    for (auto entry = more.begin(); entry != more.end(); ++entry)
        message.insert(entry.key(), entry.value());
    m_state->send(message);
}

int AudioLink::newStream() {
    const int base = m_state->dialer ? kDialerFirstStream : kAnswererFirstStream;
    // The counter runs on past releases and wraps by the remainder: on the dialing side n = 0
    // gives 1, n = 126 gives 127 and n = 127 gives 1 again. Numbers in use are skipped, and 127
    // tries in a row visit each number once, so running out of tries means that all are taken.
    for (int tries = 0; tries < kStreamsPerSide; ++tries) {
        const std::uint64_t n = m_state->streamCounter++;
        const int candidate = base + int(n % kStreamsPerSide);
        if (m_state->usedStreams.insert(candidate).second)
            return candidate;
    }
    throw NoFreeStreams();
}

void AudioLink::release(int stream) {
    // The counter is not turned back, so the number comes up again only when the count next
    // reaches it.
    m_state->usedStreams.erase(stream);
}

void AudioLink::close() {
    m_state->close();
}

const std::optional<QString>& AudioLink::key() const {
    return m_state->key;
}

void AudioLink::setKey(std::optional<QString> key) {
    m_state->key = std::move(key);
}

const std::optional<QString>& AudioLink::name() const {
    return m_state->name;
}

void AudioLink::setName(std::optional<QString> name) {
    m_state->name = std::move(name);
}

const QStringList& AudioLink::has() const {
    return m_state->has;
}

ClockSync& AudioLink::clock() {
    return m_state->clock;
}

const ClockSync& AudioLink::clock() const {
    return m_state->clock;
}

std::shared_ptr<MessageChannel> AudioLink::channel() const {
    return m_state->channel;
}

bool AudioLink::dialer() const {
    return m_state->dialer;
}

toolkit::Completer<void> AudioLink::ready() const {
    return m_state->ready;
}

toolkit::Completer<void> AudioLink::closed() const {
    return m_state->closed;
}

bool AudioLink::isClosed() const {
    return m_state->closed.isCompleted();
}

} // namespace parvolan
