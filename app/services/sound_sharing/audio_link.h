#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_sharing/audio_packet.h"
#include "app/services/sound_sharing/clock_sync.h"
#include "toolkit/completer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

// Every stream number of this side of a link is taken.
class NoFreeStreams : public std::runtime_error {
public:
    NoFreeStreams()
        : std::runtime_error("No free streams on this link") {}
};

struct AudioLinkOptions {
    // Arrival times and ping stamps; empty: `AudioClock::now`. Tests give each side a clock of
    // its own to show how the mapping follows a drift.
    std::function<std::int64_t()> now;
    // The alarms of the ping schedule and of the wait for an answer; empty: the event loop's.
    DeadlineTimers timers;
};

// The conversation with one other device (or browser page) about sound, over a message channel
// somebody else opened: control messages as JSON text, audio packets as bytes. It says hello,
// measures the other clock with pings, numbers streams, matches requests with their answers and
// hands everything else to its owner. It owns the channel from now on and closes it. Lives on the
// event loop: messages, alarms and the owner's calls come one after another.
class AudioLink {
public:
    using Options = AudioLinkOptions;
    using MessageCallback = std::function<void(const QJsonObject& message)>;
    using PacketCallback = std::function<void(const AudioPacket& packet, std::int64_t arrival)>;
    using FrameCallback = std::function<void(const QByteArray& bytes, std::int64_t arrival)>;

    // Seven round trips in the first second give the mapping an offset at once; then one a second
    // keeps it and its drift fresh without costing anything.
    static constexpr std::chrono::milliseconds kFastPing{150};
    static constexpr int kFastPings = 6;
    static constexpr std::chrono::milliseconds kSlowPing{1000};
    // How long a request waits for the other device before it ends without an answer.
    static constexpr std::chrono::milliseconds kAnswerLimit{90'000};

    AudioLink(std::shared_ptr<MessageChannel> channel, bool dialer, Options options = {});
    // Closes the link; a request still waiting ends as on any close.
    ~AudioLink();
    AudioLink(const AudioLink&) = delete;
    AudioLink& operator=(const AudioLink&) = delete;

    // Set before `start`. Every control message the link does not answer itself.
    void setOnMessage(MessageCallback callback);
    // Every binary message that is a valid audio packet, with its arrival time.
    void setOnPacket(PacketCallback callback);
    // When set, every binary message, undecoded, in place of `onPacket`.
    void setOnFrame(FrameCallback callback);

    // Listens to the channel, says hello with this device's `id`, `name` and capability words
    // and starts pinging. Called once.
    void start(const QStringList& has, const QString& id, const QString& name);

    // Nothing once the link is closed; a send the channel refuses closes the link.
    void send(const QJsonObject& message);
    void sendBytes(const QByteArray& bytes);
    void sendPacket(const AudioPacket& packet);

    // Sends `message`, whose "stream" must be an integer (std::invalid_argument otherwise, before
    // anything is sent), and gives the other device's answer on that stream; {"ok": false,
    // "why": "closed"} when the link closes first or was closed, {"ok": false, "why": "No
    // answer"} after `kAnswerLimit`. It never fails for either. One request per stream at a time.
    Task<QJsonObject> request(QJsonObject message);
    // {"type": "answer", "stream", "ok"}, then "why" when given, then every entry of `more`.
    void answer(std::int64_t stream, bool ok, const QJsonObject& more = {}, const std::optional<QString>& why = {});

    // A stream number not in use on this link, now taken: 1 to 127 on the dialing side and 128 to
    // 254 on the other, so that neither side has to ask. Handed out in turn, so a number just
    // released is taken again last. NoFreeStreams when all 127 are taken.
    int newStream();
    // Gives a stream number back; one not taken is ignored.
    void release(int stream);

    // Ends the link once: the pings stop, the channel is closed, every waiting request ends with
    // "closed" and `closed` completes.
    void close();

    // Who the other device is: the "id" of its hello, until the owner names it otherwise.
    const std::optional<QString>& key() const;
    void setKey(std::optional<QString> key);
    const std::optional<QString>& name() const;
    void setName(std::optional<QString> name);
    // The other device's capability words, from its hello and later "has" messages.
    const QStringList& has() const;
    ClockSync& clock();
    const ClockSync& clock() const;
    bool dialer() const;
    // The channel the link speaks on, for a sender of audio packets on another thread (when the
    // channel `sendsFromAnyThread`): its packets are numbered among the link's own messages.
    std::shared_ptr<MessageChannel> channel() const;
    // Completes when the first hello arrives; never fails, and closing does not complete it.
    toolkit::Completer<void> ready() const;
    // Completes once, when the link closes.
    toolkit::Completer<void> closed() const;
    bool isClosed() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
