#pragma once

// Two engines with their media planes in one test program, on the real clock: a channel whose
// ends carry text and audio bytes as a socket would, and a host's sound that records what is
// played and captures what the test hands it.

#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_media/sound_plane.h"
#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_io.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"

#include <QCoroTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

namespace parvolan::test {

// What one end sends, the other hears on a later turn of the event loop, bytes as well as text.
class ByteLoopChannel final : public MessageChannel {
public:
    static std::pair<std::shared_ptr<ByteLoopChannel>, std::shared_ptr<ByteLoopChannel>> pair() {
        auto a = std::make_shared<ByteLoopChannel>();
        auto b = std::make_shared<ByteLoopChannel>();
        a->m_other = b;
        b->m_other = a;
        return {a, b};
    }
    bool sendText(const QString& text) override {
        return deliver([text](ByteLoopChannel& to) { emit to.textReceived(text); });
    }
    bool sendBytes(const QByteArray& bytes) override {
        ++bytesSent;
        return deliver([bytes](ByteLoopChannel& to) { emit to.bytesReceived(bytes); });
    }
    void close() override {
        if (m_closed)
            return;
        m_closed = true;
        deliver([](ByteLoopChannel& to) { to.close(); }, true);
        emit ended();
    }
    bool isClosed() const override { return m_closed; }

    int bytesSent = 0;

private:
    bool deliver(std::function<void(ByteLoopChannel&)> what, bool closing = false) {
        const std::shared_ptr<ByteLoopChannel> other = m_other.lock();
        if ((m_closed && !closing) || !other)
            return false;
        QPointer<ByteLoopChannel> to(other.get());
        QTimer::singleShot(0, other.get(), [to, what] {
            if (to && !to->m_closed)
                what(*to);
        });
        return true;
    }
    std::weak_ptr<ByteLoopChannel> m_other;
    bool m_closed = false;
};

// The host's sound: players that keep what they are given, captures the test feeds.
class RecordingAudioIO final : public AudioIO {
public:
    AudioHardware hardware;
    QStringList capturing;
    std::map<QString, std::vector<std::int16_t>> played;
    std::map<QString, QString> playerTo;
    QStringList closed;

    Task<AudioHardware> status() override {
        AudioHardware now = hardware;
        co_return now;
    }
    Task<bool> requestMic() override { co_return true; }
    // A capture of this source fails with this, once set.
    std::map<QString, AudioIOException> captureFails;
    Task<void> startCapture(QString source) override {
        if (const auto fails = captureFails.find(source); fails != captureFails.end())
            throw fails->second;
        capturing.append(source);
        co_return;
    }
    QList<bool> hushes;
    Task<void> hushSound(bool mutedHere) override {
        hushes.append(mutedHere);
        co_return;
    }
    Task<void> stopCapture(QString source) override {
        capturing.removeAll(source);
        co_return;
    }
    Task<int> openPlayer(QString id, int channels, QString to) override {
        played[id];
        m_channels[id] = channels;
        playerTo[id] = to;
        co_return 20;
    }
    // Frames the sound server has taken from a player and not yet played: a host on Linux counts
    // them in the answer of every write, which is the time until the newest frame is heard.
    std::int64_t outputDelayFrames = 0;
    // A player plays in real time: what it holds drains at 48 frames a millisecond.
    Task<std::int64_t> write(QString id, std::vector<std::int16_t> samples) override {
        std::vector<std::int16_t>& kept = played[id];
        kept.insert(kept.end(), samples.begin(), samples.end());
        Queue& queue = m_queues[id];
        const std::int64_t now = AudioClock::now();
        queue.frames = std::max<std::int64_t>(0, queue.frames - (now - queue.at) * 48 / 1000) +
                       std::int64_t(samples.size()) / (to2(id) ? 2 : 1);
        queue.at = now;
        co_return queue.frames + outputDelayFrames;
    }
    Task<void> closePlayer(QString id) override {
        closed.append(id);
        co_return;
    }
    // The fast road, as the test sets it; every call is kept.
    struct FastCall {
        QString peer;
        int stream = 0;
        QString what; // the output played on, or the source sent
        std::optional<FastUdp> udp;
        double gain = 0;
    };
    bool fastAnswer = true;
    std::optional<FastUdpPlace> place;
    QList<FastCall> fastPlays, fastSends, fastStops;
    QList<std::int64_t> hellos;
    QHash<FastStatsKey, FastStats> stats;

    Task<bool> fastPlay(int, QString peer, int stream, QString to, std::optional<FastUdp> udp, double gain) override {
        fastPlays.append({peer, stream, to, udp, gain});
        co_return fastAnswer;
    }
    QList<double> fastGains;
    Task<void> fastVolume(QString, int, double gain) override {
        fastGains.append(gain);
        co_return;
    }
    QList<double> fastSteps;
    Task<void> fastStep(double ms, QString, int) override {
        fastSteps.append(ms);
        co_return;
    }
    Task<void> fastStop(QString peer, bool sending, int stream, std::optional<std::int64_t>) override {
        fastStops.append({peer, stream, sending ? QStringLiteral("sending") : QStringLiteral("playing"), {}, 0});
        co_return;
    }
    // Every player's packet count moves between readings unless the test says otherwise.
    bool piecesMove = false;
    // Copies: a coroutine's co_return of a member would move it away.
    Task<QHash<FastStatsKey, FastStats>> fastStats() override {
        if (piecesMove)
            for (FastStats& read : stats)
                ++read.pieces;
        QHash<FastStatsKey, FastStats> now = stats;
        co_return now;
    }
    // Where the streams this host sends fast stand in time, as the host would say.
    QHash<FastStatsKey, FastAnchor> anchors;
    Task<QHash<FastStatsKey, FastAnchor>> fastAnchors() override {
        QHash<FastStatsKey, FastAnchor> now = anchors;
        co_return now;
    }
    Task<bool> fastSend(QString peer, QString source, int stream, std::optional<FastUdp> udp) override {
        fastSends.append({peer, stream, source, udp, 0});
        co_return fastAnswer;
    }
    // Finding the datagram place waits for this when set; `place` is read once it is done.
    std::optional<toolkit::Completer<void>> placeGate;
    int placeAsks = 0;
    Task<std::optional<FastUdpPlace>> fastUdpPlace() override {
        ++placeAsks;
        if (placeGate) {
            const toolkit::Completer<void> wait = *placeGate;
            co_await wait;
        }
        std::optional<FastUdpPlace> now = place;
        co_return now;
    }
    Task<void> fastUdpHello(std::int64_t tag, FastUdpPlace) override {
        hellos.append(tag);
        co_return;
    }
    // The host's own copy: what it was last asked to play, nothing for none.
    QList<std::optional<double>> ownCopies;
    // How long the host takes to answer a change of its own copy.
    std::chrono::milliseconds ownCopyTakes{0};
    Task<bool> ownCopy(std::optional<double> ms) override {
        ownCopies.append(ms);
        if (ownCopyTakes.count() > 0)
            co_await QCoro::sleepFor(ownCopyTakes);
        co_return fastAnswer;
    }
    // What the host says its own copy plays; nothing known unless the test sets it.
    std::optional<FastStats> ownCopyRead;
    Task<std::optional<FastStats>> ownCopyStats() override {
        std::optional<FastStats> now = ownCopyRead;
        co_return now;
    }
    Task<QVariant> installVirtualMic() override { co_return QVariant(); }
    Task<void> openSettings(QString) override { co_return; }
    // What the program was brought forward with, and whether the person came.
    QStringList forward;
    bool comes = true;
    Task<bool> comeForward(QString text) override {
        forward.append(text);
        co_return comes;
    }

    // 20 ms of a sine at `hz`, as the host hands captured sound over, while `source` is captured.
    void capture(const QString& source, double hz) {
        if (!capturing.contains(source))
            return;
        AudioCaptured chunk;
        chunk.source = source;
        chunk.channels = source == QLatin1String("mic") ? 1 : 2;
        for (int f = 0; f < 960; ++f, ++m_phase) {
            const auto value = std::int16_t(std::lround(12000.0 * std::sin(2 * M_PI * hz * double(m_phase) / 48000.0)));
            for (int c = 0; c < chunk.channels; ++c)
                chunk.samples.push_back(value);
        }
        emit captured(chunk);
    }
    // The player ids opened for `to`.
    QStringList playersFor(const QString& to) const {
        QStringList ids;
        for (const auto& [id, where] : playerTo)
            if (where == to)
                ids.append(id);
        return ids;
    }

private:
    struct Queue {
        std::int64_t frames = 0;
        std::int64_t at = 0;
    };
    bool to2(const QString& id) const { return m_channels.count(id) && m_channels.at(id) == 2; }
    std::map<QString, Queue> m_queues;
    std::map<QString, int> m_channels;
    std::int64_t m_phase = 0;
};

// Holds the stand-in so that it is made before the engine that uses it and goes after it. It
// has no fast road unless a test gives it one.
struct RecordingHost {
    RecordingHost() {
        io.hardware.mic = QStringLiteral("granted");
        io.hardware.systemAudio = true;
        io.hardware.speaker = true;
    }
    RecordingAudioIO io;
};

// An engine and its media plane over a host's sound.
struct SoundComputer {
    SoundComputer(AudioIO& io, QString id, QString name) : selfId(std::move(id)), selfName(std::move(name)) {
        SoundPlane::Options options;
        options.selfName = [this] { return selfName; };
        options.clock = [this] { return AudioClock::now() + later; };
        options.roadMs = [this](const AudioLink&) { return roadMs; };
        plane = std::make_unique<SoundPlane>(io, std::move(options));
        SoundEngine::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.media = plane.get();
        deps.selfId = [this] { return selfId; };
        deps.selfName = [this] { return selfName; };
        deps.onCable = [this](const QString& key) { return cabled.contains(key); };
        engine = std::make_unique<SoundEngine>(std::move(deps));
        plane->join(*engine);
    }
    // The cable now reaches exactly `keys`, and the engine hears of it.
    void cable(QSet<QString> keys) {
        cabled = std::move(keys);
        engine->cablesChanged();
    }
    ~SoundComputer() {
        engine.reset();
        plane.reset();
    }
    // Dials `other`, whose engine files this one under `keyThere`.
    void canDial(SoundComputer& other, QString keyThere) {
        peers.opener = [&other, keyThere](const QString&) {
            auto [mine, theirs] = ByteLoopChannel::pair();
            other.engine->attach(keyThere, theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
    }

    QString selfId;
    QString selfName;
    // How far the plane's clock runs ahead of the audio clock: tests move it to skip a wait.
    std::int64_t later = 0;
    // How long the other device's datagrams take to come here: the links of one test program
    // measure next to nothing, so each test says.
    double roadMs = 1.0;
    // The devices this computer's cable reaches, by their keys here.
    QSet<QString> cabled;
    FakePeers peers;
    std::unique_ptr<SoundPlane> plane;
    std::unique_ptr<SoundEngine> engine;
};

// One computer whose host's sound is the recording stand-in.
struct Computer : RecordingHost, SoundComputer {
    Computer(QString id, QString name) : SoundComputer(io, std::move(id), std::move(name)) {}
};

} // namespace parvolan::test
