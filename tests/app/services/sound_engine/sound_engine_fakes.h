#pragma once

// What the sound engine's tests stand in for: alarms the test moves, the host's sound, the
// device list, the media plane, and a channel whose two ends are two engines.

#include "app/core/async/deadline.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_engine/sound_media.h"
#include "app/services/sound_engine/sound_peers.h"
#include "app/services/sound_sharing/audio_io.h"
#include "app/services/sound_sharing/audio_link.h"

#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace parvolan::test {

// Single-shot alarms that fire only when the test moves time, in the order they fall due.
class ManualAlarms {
public:
    DeadlineTimers timers() {
        return [this]() -> std::unique_ptr<DeadlineTimer> { return std::make_unique<Handle>(this); };
    }
    void advance(std::chrono::milliseconds by) {
        const qint64 until = m_now + by.count();
        for (;;) {
            auto due = m_waits.end();
            for (auto it = m_waits.begin(); it != m_waits.end(); ++it)
                if (it->second.at <= until && (due == m_waits.end() || it->second.at < due->second.at))
                    due = it;
            if (due == m_waits.end())
                break;
            m_now = due->second.at;
            const std::function<void()> action = std::move(due->second.action);
            m_waits.erase(due);
            action();
            drainEvents();
        }
        m_now = until;
    }
    // The waits set for `after`.
    int waiting(std::chrono::milliseconds after) const {
        int count = 0;
        for (const auto& [id, wait] : m_waits)
            count += wait.length == after.count() ? 1 : 0;
        return count;
    }
    qint64 now() const { return m_now; }

private:
    struct Wait {
        qint64 at;
        qint64 length;
        std::function<void()> action;
    };
    struct Handle final : DeadlineTimer {
        explicit Handle(ManualAlarms* alarms) : alarms(alarms), id(alarms->m_nextId++) {}
        ~Handle() override { alarms->m_waits.erase(id); }
        void start(std::chrono::milliseconds after, std::function<void()> fire) override {
            alarms->m_waits[id] = Wait{alarms->m_now + after.count(), after.count(), std::move(fire)};
        }
        ManualAlarms* alarms;
        int id;
    };
    qint64 m_now = 0;
    int m_nextId = 0;
    std::map<int, Wait> m_waits;
};

// One end of an in-memory channel; what one end sends the other hears on a later turn of the
// event loop, as over a socket.
class PairedChannel final : public MessageChannel {
public:
    static std::pair<std::shared_ptr<PairedChannel>, std::shared_ptr<PairedChannel>> pair() {
        auto a = std::make_shared<PairedChannel>();
        auto b = std::make_shared<PairedChannel>();
        a->m_other = b;
        b->m_other = a;
        return {a, b};
    }
    bool sendText(const QString& text) override {
        const std::shared_ptr<PairedChannel> other = m_other.lock();
        if (m_closed || !other)
            return false;
        sent.append(QJsonDocument::fromJson(text.toUtf8()).object());
        QPointer<PairedChannel> to(other.get());
        QTimer::singleShot(0, other.get(), [to, text] {
            if (to && !to->m_closed)
                emit to->textReceived(text);
        });
        return true;
    }
    bool sendBytes(const QByteArray&) override { return !m_closed; }
    void close() override {
        if (m_closed)
            return;
        m_closed = true;
        if (const std::shared_ptr<PairedChannel> other = m_other.lock()) {
            QPointer<PairedChannel> to(other.get());
            QTimer::singleShot(0, other.get(), [to] {
                if (to)
                    to->close();
            });
        }
        emit ended();
    }
    bool isClosed() const override { return m_closed; }
    // The messages of `type` this end sent.
    QList<QJsonObject> sentOf(const QString& type) const {
        QList<QJsonObject> found;
        for (const QJsonObject& message : sent)
            if (message.value(QLatin1String("type")).toString() == type)
                found.append(message);
        return found;
    }

    QList<QJsonObject> sent;

private:
    std::weak_ptr<PairedChannel> m_other;
    bool m_closed = false;
};

// The host's sound: answers what the test set and keeps nothing else.
class FakeAudioIO final : public AudioIO {
public:
    AudioHardware hardware;
    Task<AudioHardware> status() override { co_return hardware; }
    Task<bool> requestMic() override { co_return true; }
    Task<void> startCapture(QString) override { co_return; }
    Task<void> hushSound(bool) override { co_return; }
    Task<void> stopCapture(QString) override { co_return; }
    Task<int> openPlayer(QString, int, QString) override { co_return 20; }
    Task<std::int64_t> write(QString, std::vector<std::int16_t>) override { co_return 0; }
    Task<void> closePlayer(QString) override { co_return; }
    Task<bool> fastPlay(int, QString, int, QString, std::optional<FastUdp>, double) override { co_return false; }
    Task<void> fastVolume(QString, int, double) override { co_return; }
    Task<void> fastStep(double, QString, int) override { co_return; }
    Task<void> fastStop(QString, bool, int, std::optional<std::int64_t>) override { co_return; }
    Task<QHash<FastStatsKey, FastStats>> fastStats() override { co_return {}; }
    Task<bool> fastSend(QString, QString, int, std::optional<FastUdp>) override { co_return false; }
    Task<std::optional<FastUdpPlace>> fastUdpPlace() override { co_return std::nullopt; }
    Task<void> fastUdpHello(std::int64_t, FastUdpPlace) override { co_return; }
    Task<bool> ownCopy(std::optional<double>) override { co_return false; }
    Task<std::optional<FastStats>> ownCopyStats() override { co_return std::nullopt; }
    // What installing the virtual microphone throws; none: it installs.
    std::optional<AudioIOException> installFails;
    int installs = 0;
    // An installation waits for this when set: the system's prompt is open meanwhile.
    std::optional<toolkit::Completer<void>> installGate;
    Task<QVariant> installVirtualMic() override {
        ++installs;
        if (installGate) {
            const toolkit::Completer<void> wait = *installGate;
            co_await wait;
        }
        if (installFails)
            throw *installFails;
        co_return QVariant();
    }
    Task<void> openSettings(QString what) override {
        settingsOpened.append(what);
        co_return;
    }
    QStringList settingsOpened;
};

// The device list: what the test put there, and channels the test's `opener` hands out.
class FakePeers final : public SoundPeers {
public:
    QList<AudioPeer> peers;
    std::function<std::shared_ptr<MessageChannel>(const QString&)> opener;
    QStringList opened;

    QList<AudioPeer> list() const override { return peers; }
    Task<std::shared_ptr<MessageChannel>> open(QString key) override {
        opened.append(key);
        if (!opener)
            throw SoundPeerUnreachable("Not connected");
        co_return opener(key);
    }
    void setPeers(QList<AudioPeer> now) {
        peers = std::move(now);
        emit changed();
    }
};

// The media plane: starts what it is told, fails where the test says, and keeps a table of the
// streams it pulls or pushes.
class FakeMedia final : public SoundMedia {
public:
    // A start of this point throws this.
    std::function<void(const AudioPoint&)> failure;
    QList<AudioPoint> startedHere, stoppedHere, startedThere, stoppedThere;
    // (link, stream) -> point: the streams pulled or pushed.
    std::map<std::pair<AudioLink*, int>, AudioPoint> streams;
    QList<QJsonObject> taken;
    int lendsEnded = 0;
    // A start on a device waits for this when set: the device asks its owner meanwhile.
    std::optional<toolkit::Completer<void>> gate;

    // A start here waits for this when set.
    std::optional<toolkit::Completer<void>> hereGate;
    Task<std::optional<int>> startHere(AudioPoint point) override {
        startedHere.append(point);
        if (failure)
            failure(point);
        if (hereGate) {
            const toolkit::Completer<void> wait = *hereGate;
            co_await wait;
        }
        co_return 5;
    }
    Task<void> stopHere(AudioPoint point) override {
        stoppedHere.append(point);
        co_return;
    }
    Task<std::optional<int>> startThere(AudioLink* link, AudioPoint point) override {
        startedThere.append(point);
        if (failure)
            failure(point);
        streams[{link, 3 + int(streams.size())}] = point;
        if (gate) {
            const toolkit::Completer<void> wait = *gate;
            co_await wait;
        }
        co_return 30;
    }
    void stopThere(AudioPoint point) override {
        stoppedThere.append(point);
        std::erase_if(streams, [&](const auto& entry) { return entry.second == point; });
    }
    QList<AudioPoint> linkEnded(AudioLink* link) override {
        QList<AudioPoint> points;
        std::erase_if(streams, [&](const auto& entry) {
            if (entry.first.first != link)
                return false;
            points.append(entry.second);
            return true;
        });
        return points;
    }
    std::optional<AudioPoint> pointOf(AudioLink* link, int stream) const override {
        const auto found = streams.find({link, stream});
        if (found == streams.end())
            return std::nullopt;
        return found->second;
    }
    void dropStream(AudioLink* link, int stream) override { streams.erase({link, stream}); }
    bool take(AudioLink*, const QJsonObject& message) override {
        taken.append(message);
        return false;
    }
    void heard(AudioLink*, const QByteArray&, std::int64_t) override {}
    void endLends() override { ++lendsEnded; }
    // (link, source) -> what is served there.
    std::map<std::pair<AudioLink*, QString>, Serving> served;
    QList<QString> servingEnded;
    // Whether each of those ends said "off".
    QList<bool> servingEndedOff;
    std::optional<Serving> serving(AudioLink* link, const QString& source) const override {
        const auto found = served.find({link, source});
        if (found == served.end())
            return std::nullopt;
        return found->second;
    }
    void endServing(AudioLink* link, const QString& source, bool off) override {
        served.erase({link, source});
        servingEnded.append(source);
        servingEndedOff.append(off);
    }
    // One stream of each source served, numbered in the order of `kSources`.
    inline static const QStringList kSources{QStringLiteral("mic"), QStringLiteral("system"), QStringLiteral("speaker")};
    std::vector<Lent> lent(AudioLink* link) const override {
        std::vector<Lent> streams;
        for (const auto& [where, serving] : served)
            if (where.first == link)
                streams.push_back({int(kSources.indexOf(where.second)), where.second, serving.started});
        return streams;
    }
    void endLent(AudioLink* link, int stream) override { endServing(link, kSources.value(stream), false); }
};

// One engine with its fakes, on alarms the test moves.
struct EngineRig {
    explicit EngineRig(QString id, QString name = QStringLiteral("Desk"), SettingsStore* store = nullptr,
                       ManualAlarms* shared = nullptr)
        : selfId(std::move(id)), selfName(std::move(name)), alarms(shared ? shared : &ownAlarms) {
        SoundEngine::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.media = &media;
        deps.store = store;
        deps.selfId = [this] { return selfId; };
        deps.selfName = [this] { return selfName; };
        SoundEngine::Options options;
        options.timers = alarms->timers();
        options.clock = [this] { return alarms->now() * 1000; };
        options.link.now = [this] { return alarms->now() * 1000; };
        engine = std::make_unique<SoundEngine>(std::move(deps), std::move(options));
    }

    QString selfId;
    QString selfName;
    ManualAlarms ownAlarms;
    ManualAlarms* alarms;
    FakeAudioIO io;
    FakePeers peers;
    FakeMedia media;
    std::unique_ptr<SoundEngine> engine;
};

} // namespace parvolan::test
