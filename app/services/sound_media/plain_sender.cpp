#include "app/services/sound_media/plain_sender.h"

#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_packetizer.h"

#include "toolkit/capture_tap.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace parvolan {

namespace {

std::vector<std::int16_t> samplesOf(const QByteArray& bytes) {
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / sizeof(std::int16_t));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(std::int16_t));
    return samples;
}

// One thread for the whole run: the sockets moved onto it work there for as long as their
// channels live, whichever sender moved them. It ends as the application does.
QThread* wireThread() {
    static QThread* const thread = [] {
        auto* made = new QThread();
        made->setObjectName(QStringLiteral("velk-wire"));
        made->start();
        qAddPostRoutine([] {
            wireThread()->quit();
            wireThread()->wait();
        });
        return made;
    }();
    return thread;
}

struct Cutter {
    PlainSender::Source source;
    std::unique_ptr<AudioPacketizer> packetizer;
};

} // namespace

struct PlainSender::State {
    QPointer<QObject> owner;
    std::function<void(Cut)> cuts;
    std::function<void(Raw)> raws;
    std::function<std::int64_t()> clock;
    // Lives on the wire thread: what the capture thread's batches are queued to.
    QObject* wire = nullptr;
    toolkit::CaptureTap* tap = nullptr;
    int tapToken = 0;

    // Held while taking a batch: once `taking` is false, nothing more is queued to `wire`.
    std::mutex handOver;
    bool taking = true;

    // The owner's choices and the wire thread's cutting; see the class.
    std::mutex lock;
    std::map<QString, Cutter> sources;
    std::vector<Serve> serves;
    std::int64_t lastSent = 0;
    Gaps gaps;

    void cut(const QString& source, int channels, std::vector<std::int16_t> samples, std::int64_t at);
    static void take(const std::shared_ptr<State>& s, const QString& source, int channels, const QByteArray& samples);
    template <typename Value>
    void toOwner(std::function<void(Value)> State::*handler, Value value);
};

template <typename Value>
void PlainSender::State::toOwner(std::function<void(Value)> State::*handler, Value value) {
    // The owner's thread may be dropping the sender right now; `owner` is only read, and the
    // owner's queue drops the call if the owner has gone.
    QObject* const target = owner.data();
    if (!target)
        return;
    const std::function<void(Value)> call = this->*handler;
    QMetaObject::invokeMethod(
        target, [call, value = std::move(value)]() mutable { call(std::move(value)); }, Qt::QueuedConnection);
}

void PlainSender::State::cut(const QString& source, int channels, std::vector<std::int16_t> samples, std::int64_t at) {
    if (channels <= 0)
        return;
    Cut done;
    {
        const std::lock_guard hold(lock);
        const auto found = sources.find(source);
        if (found == sources.end() || found->second.source.channels != channels) {
            toOwner(&State::raws, Raw{source, channels});
            return;
        }
        const std::int64_t frames = std::int64_t(samples.size()) / channels;
        done.packets = found->second.packetizer->add(samples, at - frames * 1'000'000 / kSampleRate);
        for (const Serve& serve : serves) {
            if (serve.source != source || !serve.channel)
                continue;
            bool went = false;
            for (const AudioPacket& packet : done.packets) {
                AudioPacket served = packet;
                served.stream = serve.stream;
                went = serve.channel->sendBytes(served.encode()) || went;
            }
            if (went)
                done.sent.emplace_back(serve.link, serve.stream);
        }
        if (!done.sent.empty()) {
            const std::int64_t now = clock();
            if (lastSent) {
                gaps.longestUs = std::max(gaps.longestUs, now - lastSent);
                gaps.longer += now - lastSent > kLongGapUs ? 1 : 0;
            }
            lastSent = now;
        }
    }
    done.source = source;
    done.channels = channels;
    done.samples = std::move(samples);
    toOwner(&State::cuts, std::move(done));
}

PlainSender::PlainSender(QObject* owner, std::function<void(Cut)> cuts, std::function<void(Raw)> raws, Options options)
    : m_state(std::make_shared<State>()) {
    State& s = *m_state;
    s.owner = owner;
    s.cuts = std::move(cuts);
    s.raws = std::move(raws);
    s.clock = options.clock ? std::move(options.clock) : std::function<std::int64_t()>(&AudioClock::now);
    s.wire = new QObject();
    s.wire->moveToThread(wireThread());
    if (options.tap) {
        s.tap = options.tap;
        const std::weak_ptr<State> weak = m_state;
        s.tapToken = s.tap->listen([weak](const QString& source, int channels, const QByteArray& samples) {
            if (const std::shared_ptr<State> state = weak.lock())
                State::take(state, source, channels, samples);
        });
    }
}

PlainSender::~PlainSender() {
    State& s = *m_state;
    if (s.tap)
        s.tap->unlisten(s.tapToken);
    {
        const std::lock_guard hold(s.handOver);
        s.taking = false;
    }
    {
        // Dropped here, where the owner's thread holds the channels' last references anyway.
        const std::lock_guard hold(s.lock);
        s.serves.clear();
    }
    // Gone on its own thread once what runs there now has finished; what was queued to it then
    // never runs.
    QObject* const wire = std::exchange(s.wire, nullptr);
    if (wireThread()->isRunning())
        QMetaObject::invokeMethod(wire, [wire] { delete wire; }, Qt::BlockingQueuedConnection);
    else
        delete wire;
}

QThread* PlainSender::thread() const { return wireThread(); }

void PlainSender::setSources(std::map<QString, Source> sources) {
    const std::lock_guard hold(m_state->lock);
    std::map<QString, Cutter>& cutters = m_state->sources;
    std::erase_if(cutters, [&](const auto& entry) {
        const auto wanted = sources.find(entry.first);
        return wanted == sources.end() || !(wanted->second == entry.second.source);
    });
    for (const auto& [name, source] : sources)
        if (!cutters.contains(name))
            cutters.emplace(name, Cutter{source, std::make_unique<AudioPacketizer>(source.channels)});
}

void PlainSender::setServes(std::vector<Serve> serves) {
    std::vector<Serve> old;
    {
        const std::lock_guard hold(m_state->lock);
        old = std::exchange(m_state->serves, std::move(serves));
    }
    // `old` goes here, outside the lock: a channel's last reference may end it.
}

PlainSender::Gaps PlainSender::takeGaps() {
    const std::lock_guard hold(m_state->lock);
    return std::exchange(m_state->gaps, Gaps{});
}

void PlainSender::heard(const QString& source, int channels, const QByteArray& samples) {
    State::take(m_state, source, channels, samples);
}

void PlainSender::State::take(const std::shared_ptr<State>& s, const QString& source, int channels,
                              const QByteArray& samples) {
    const std::int64_t at = s->clock();
    const std::lock_guard hold(s->handOver);
    if (!s->taking)
        return;
    const std::weak_ptr<State> weak = s;
    QMetaObject::invokeMethod(
        s->wire,
        [weak, source, channels, samples, at] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->cut(source, channels, samplesOf(samples), at);
        },
        Qt::QueuedConnection);
}

} // namespace parvolan
