/*
 * Plays sound packets from peers with little delay, one output stream for each pair of peer and
 * stream number. receive looks up the player, whose write unpacks the packet into a ring, and
 * PipeWire's real-time thread empties that ring in process. Each cycle also records the output's
 * delay, which keepStep weighs against the age of the sound and the total delay asked for, to set
 * how much the ring holds back. FastPlayers locks only its map: players are used, stopped and
 * asked for numbers outside the lock, through shared pointers.
 */
#include "host/audio/fast_player.h"

#include <pipewire/pipewire.h>

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <cmath>

namespace parvolan::sound {

static_assert(std::endian::native == std::endian::little, "packet samples are little-endian and read in place");

namespace {

// Each byte is widened before it is shifted, since a byte of 128 or more shifted by 24 would not
// fit a plain int. The bytes 0, 0, 1, 2 give 258.
std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace

VelkFastPlayer::VelkFastPlayer(int channels, float volume, bool wifi) : m_ring(channels, wifi), m_volume(volume) {}

std::unique_ptr<VelkFastPlayer> VelkFastPlayer::create(SoundServer& server, int channels, const QString& deviceUID,
                                                       float volume, bool wifi, QString* error) {
    if (channels < 1 || channels > 2) {
        if (error)
            *error = QStringLiteral("Bad format");
        return nullptr;
    }
    std::unique_ptr<VelkFastPlayer> player(new VelkFastPlayer(channels, volume, wifi));
    AudioStream::Options options;
    options.channels = 2; // the output is always two interleaved channels; mono is doubled
    options.nodeName = QStringLiteral("parvolan-fast-player");
    options.target = deviceUID;
    // A player for a named device stays with it; one for the default output may be moved when the
    // default changes.
    options.stayOnTarget = !deviceUID.isEmpty();
    options.latency = QStringLiteral("%1/48000").arg(kBurst);
    // The first cycle may run before m_stream is assigned here, which is why process uses the
    // stream it is handed and not the member. The ring and the volume are already set by the
    // constructor.
    player->m_stream = AudioStream::open(server, options, &VelkFastPlayer::process, player.get(), error);
    if (!player->m_stream)
        return nullptr;
    return player;
}

// Ends the stream before the members go, since process reads the ring and the scratch buffer.
VelkFastPlayer::~VelkFastPlayer() {
    stop();
}

// Destroying the stream waits for a running cycle, so once this returns process no longer touches
// the player. A second call finds nothing to end.
void VelkFastPlayer::stop() {
    m_stream.reset();
}

void VelkFastPlayer::process(void* data, pw_stream* stream) {
    auto* self = static_cast<VelkFastPlayer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_buffer* spa = buffer->buffer;
    auto* out = static_cast<float*>(spa->datas[0].data);
    // A buffer without mapped memory is handed back all the same, or the stream would run out of
    // buffers.
    if (!out) {
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    constexpr std::uint32_t stride = 2 * sizeof(float);
    // The buffer's size is the upper limit and the server's request, when there is one, lowers it:
    // 8192 bytes hold 1024 frames, and a request for 256 makes it 256.
    std::uint64_t frames = spa->datas[0].maxsize / stride;
    if (buffer->requested > 0 && buffer->requested < frames)
        frames = buffer->requested;
    const int n = static_cast<int>(frames);

    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.rate.denom > 0) {
        // The delay is counted in ticks of time.rate. 512 ticks of 1/48000 s are 10.7 ms, and the
        // 256 frames of this cycle add 5.3 ms, which makes 16 ms.
        const double delayMs = static_cast<double>(time.delay) * 1000.0 * time.rate.num / time.rate.denom;
        self->m_outputMs.store(delayMs + n * 1000.0 / 48000.0, std::memory_order_relaxed);
    }
    self->m_burst.store(n, std::memory_order_relaxed);

    // A negative volume would turn the wave upside down instead of silencing it.
    const float volume = std::max(0.0f, self->m_volume.load(std::memory_order_relaxed));
    if (self->m_ring.channels() == 2) {
        // Mono goes through the scratch buffer and is then written to both sides. A cycle too long
        // for that buffer plays silence, because nothing may be allocated on this thread.
        self->m_ring.read(out, n, volume);
    } else if (n <= kScratchFrames) {
        self->m_ring.read(self->m_scratch.data(), n, volume);
        for (int f = 0; f < n; ++f)
            out[2 * f] = out[2 * f + 1] = self->m_scratch[static_cast<std::size_t>(f)];
    } else {
        std::fill(out, out + 2 * n, 0.0f);
        spa->datas[0].chunk->flags |= SPA_CHUNK_FLAG_EMPTY;
    }
    spa->datas[0].chunk->offset = 0;
    spa->datas[0].chunk->stride = stride;
    spa->datas[0].chunk->size = static_cast<uint32_t>(n) * stride;
    pw_stream_queue_buffer(stream, buffer);
}

// A packet has a 12-byte header with its numbers in big-endian order: the stream in byte 0, the
// channels in byte 1, the frame count in bytes 2 and 3, the position in 4 to 7 and the age in 8 to
// 11. Samples follow. 240 stereo frames take 12 + 960 = 972 bytes.
void VelkFastPlayer::write(const QByteArray& packet) {
    if (packet.size() < 12)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.constData());
    const int channels = bytes[1];
    // The ring's channel count is fixed when the player is made, so a packet with another count is
    // dropped.
    if (channels != m_ring.channels())
        return;
    const int frames = (bytes[2] << 8) | bytes[3];
    // Keeps the ring from reading past the end of a packet that claims more frames than it
    // carries. Extra bytes at the end are ignored.
    if (packet.size() < 12 + qsizetype(channels) * frames * 2)
        return;
    const std::uint32_t position = bigEndian32(bytes + 4);
    const std::uint32_t age = bigEndian32(bytes + 8);
    m_ring.write(position, reinterpret_cast<const std::int16_t*>(bytes + 12), frames, age);
    // The age the playout is timed by, not this packet's own: the ring times its playout from the
    // earliest packets, and one sent late would otherwise count as sound held longer.
    keepStep(m_ring.scheduleAgeMs());
}

void VelkFastPlayer::keepInStepWithMs(double ms) {
    m_keepMs.store(std::max(ms, 0.0));
    // A negative age means no new measurement: the average stays and only the ring's hold is
    // worked out again for the new target.
    keepStep(-1);
}

double VelkFastPlayer::smoothedAge(double smoothedMs, double ageMs) {
    // A slow average: one late packet must not move the delay the ring keeps.
    return smoothedMs < 0 ? ageMs : smoothedMs + (ageMs - smoothedMs) * 0.01;
}

// How many frames the ring must hold so that age, hold and output delay add up to keepMs. With 100
// ms wanted, 20 ms of age and 16 ms of output, 64 ms remain, or 3072 frames at 48 per millisecond,
// capped at kMaxKeep. Nothing is held when no target is set or the sound is already later than it.
int VelkFastPlayer::keepFrames(double keepMs, double smoothedAgeMs, double outputMs) {
    if (keepMs <= 0)
        return 0;
    const double extra = keepMs - std::max(smoothedAgeMs, 0.0) - outputMs;
    return extra > 0 ? std::min(static_cast<int>(extra * 48), fastaudio::FastRing::kMaxKeep) : 0;
}

void VelkFastPlayer::keepStep(double ageMs) {
    double smoothed = m_smoothedAgeMs.load();
    // Only write brings an age, so the average is stored from there alone; keepInStepWithMs just
    // reads it.
    if (ageMs >= 0) {
        smoothed = smoothedAge(smoothed, ageMs);
        m_smoothedAgeMs.store(smoothed);
    }
    m_ring.setKeep(keepFrames(m_keepMs.load(), smoothed, m_outputMs.load()));
}

QVariantList VelkFastPlayer::stats() {
    const fastaudio::FastRingStats s = m_ring.stats();
    // The age is the schedule's, which the buffered time is measured from: together they say how
    // long after its capture a frame is played.
    return {s.bufferedMs, s.targetMs, m_outputMs.load(), s.rateOffsetPpm, s.scheduleAgeMs, double(s.peak),
            double(s.underruns), double(s.concealedFrames), double(s.latePackets), double(s.shifts),
            double(s.packets), s.playing ? 1.0 : 0.0, 0.0, double(m_burst.load()), 0.0,
            s.latenessSpreadMs, s.longestGapMs, s.jitterTargetMs, s.playedPosition, s.playedAtUs, s.packetMs};
}

QString FastPlayers::describe(const QVariantList& n) {
    // The highest index read below is 17, so a shorter list gives an empty text.
    if (n.size() < 18)
        return QString();
    const auto at = [&](int i) { return n[i].toDouble(); };
    return QString::asprintf("held %.1f target %.1f jitter %.1f out %.1f ms, %.0f ppm, age %.1f ms, peak %.3f, "
                             "dry %.0f concealed %.0f late %.0f skips %.0f pieces %.0f, spread %.1f gap %.1f ms",
                             at(0), at(1), at(17), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10),
                             at(15), at(16));
}

FastPlayers::FastPlayers(SoundServer& server, Log log, Clock clock)
    : m_server(server), m_log(std::move(log)), m_clock(std::move(clock)) {
    // In seconds, the unit in which stats and ownStats space their log lines.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
}

// Peer "self" with stream 0 gives "self|0", the player's own copy that ownStats looks up and stats
// leaves out by its prefix.
QString FastPlayers::key(const QString& peer, qint64 stream) {
    return peer + QLatin1Char('|') + QString::number(stream);
}

// The new output is already open when put stops the player it replaces. If it cannot be opened,
// the earlier player stays in the map and plays on.
bool FastPlayers::play(const QString& peer, qint64 stream, int channels, const QString& deviceUID, float volume,
                       bool wifi) {
    QString error;
    std::shared_ptr<VelkFastPlayer> player = VelkFastPlayer::create(m_server, channels, deviceUID, volume, wifi, &error);
    if (!player) {
        if (m_log)
            m_log(QStringLiteral("VelkFast: could not start the output (%1)").arg(error));
        return false;
    }
    // Comes before put, which the pointer is moved into.
    announce(player, deviceUID);
    put(peer, stream, std::move(player));
    if (m_log)
        m_log(QStringLiteral("VelkAudio fast play %1 from %2 on %3")
                  .arg(stream)
                  .arg(peer, deviceUID.isEmpty() ? QStringLiteral("speakers") : deviceUID));
    return true;
}

namespace {

// Where a new player plays, looked for until its output has run a cycle.
struct Announcement {
    // Weak, so that waiting to log does not keep a replaced or stopped player alive.
    std::weak_ptr<VelkFastPlayer> player;
    FastPlayers::Log log;
    QString device;
    int looksLeft = 100; // 20 ms apart: two seconds, as long as an output may take to start
};

// Gives up without a log line when the player is gone, has failed or has used up its looks. Each
// timer holds the announcement until the next look, and it fires only if this thread runs a Qt
// event loop.
void lookAgain(const std::shared_ptr<Announcement>& announcement) {
    const auto player = announcement->player.lock();
    if (!player || player->failed())
        return;
    if (player->started()) {
        announcement->log(QStringLiteral("VelkFast: playing on device %1 (node %2), %3 frame buffer, %4 ms out")
                              .arg(announcement->device)
                              .arg(player->nodeId())
                              .arg(player->burst())
                              .arg(player->outputMs(), 0, 'f', 1));
        return;
    }
    if (--announcement->looksLeft <= 0)
        return;
    QTimer::singleShot(20, [announcement] { lookAgain(announcement); });
}

} // namespace

void FastPlayers::announce(const std::shared_ptr<VelkFastPlayer>& player, const QString& deviceUID) {
    if (!m_log)
        return;
    // The output's cycle and delay are known after its first cycle, on the real-time thread,
    // which may not log: the thread that made the player looks now and then, never waiting.
    auto announcement = std::make_shared<Announcement>();
    announcement->player = player;
    announcement->log = m_log;
    announcement->device = deviceUID.isEmpty() ? QStringLiteral("default") : deviceUID;
    lookAgain(announcement);
}

// The old player is stopped after the lock is released: ending its stream takes the sound thread's
// lock and may wait for a cycle, which would hold up receive for the other streams.
void FastPlayers::put(const QString& peer, qint64 stream, std::shared_ptr<VelkFastPlayer> player) {
    std::shared_ptr<VelkFastPlayer> replaced;
    {
        std::lock_guard guard(m_lock);
        auto& slot = m_players[key(peer, stream)];
        replaced = std::move(slot);
        slot = std::move(player);
    }
    if (replaced)
        replaced->stop();
}

void FastPlayers::stop(const QString& peer, qint64 stream) {
    std::shared_ptr<VelkFastPlayer> player;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_players.find(key(peer, stream));
        if (it == m_players.end())
            return;
        // Moved out of the map first, so that stopping it happens outside the lock, as in put.
        player = std::move(it->second);
        m_players.erase(it);
    }
    player->stop();
}

// Returns a shared pointer, so a player taken out of the map meanwhile lives on until the caller
// is done with it.
std::shared_ptr<VelkFastPlayer> FastPlayers::find(const QString& k) const {
    std::lock_guard guard(m_lock);
    const auto it = m_players.find(k);
    return it == m_players.end() ? nullptr : it->second;
}

void FastPlayers::volume(const QString& peer, qint64 stream, float volume) {
    if (auto player = find(key(peer, stream)))
        player->setVolume(volume);
}

void FastPlayers::step(const QString& peer, qint64 stream, double ms) {
    if (auto player = find(key(peer, stream)))
        player->keepInStepWithMs(ms);
}

bool FastPlayers::has(const QString& peer, qint64 stream) const {
    return find(key(peer, stream)) != nullptr;
}

bool FastPlayers::empty() const {
    std::lock_guard guard(m_lock);
    return m_players.empty();
}

QVariantMap FastPlayers::stats() {
    std::map<QString, std::shared_ptr<VelkFastPlayer>> players;
    {
        std::lock_guard guard(m_lock);
        // A copy of the map, so that gathering numbers and logging do not hold the lock.
        players = m_players;
    }
    QVariantMap out;
    const double now = m_clock();
    const bool tell = now - m_lastStatsLog >= 5;
    for (const auto& [k, player] : players) {
        if (k.startsWith(QLatin1String("self|")))
            continue;
        const QVariantList numbers = player->stats();
        out.insert(k, numbers);
        if (tell && m_log)
            m_log(QStringLiteral("VelkAudio fast %1: ").arg(k) + describe(numbers));
    }
    // The time moves on only when there was a player to report, so after a quiet spell of five
    // seconds or more the next one is logged at the first call.
    if (tell && !out.isEmpty())
        m_lastStatsLog = now;
    return out;
}

std::optional<QVariantList> FastPlayers::ownStats() {
    const auto player = find(key(QStringLiteral("self"), 0));
    if (!player)
        return std::nullopt;
    const QVariantList numbers = player->stats();
    const double now = m_clock();
    // The size check covers index 5, the peak level, read below. This log has its own timer, so it
    // does not delay the lines from stats.
    if (now - m_lastOwnLog >= 5 && numbers.size() > 5) {
        m_lastOwnLog = now;
        if (m_log) {
            m_log(QStringLiteral("VelkAudio own copy held %1 ms, level %2")
                      .arg(static_cast<qint64>(numbers[0].toDouble()))
                      .arg(QString::asprintf("%.3f", numbers[5].toDouble())));
            m_log(QStringLiteral("VelkAudio own copy: ") + describe(numbers));
        }
    }
    return numbers;
}

void FastPlayers::receive(const QByteArray& packet, const QString& peer) {
    if (packet.isEmpty())
        return;
    // Byte 0 names the stream, so packets reach only streams 0 to 255. Without the unsigned cast a
    // byte of 200 would become -56 where char is signed, and the key would match no player.
    const auto player = find(key(peer, static_cast<unsigned char>(packet[0])));
    if (player)
        player->write(packet);
}

} // namespace parvolan::sound
