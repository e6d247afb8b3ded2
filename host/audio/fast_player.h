#pragma once

#include "app/services/sound_ring/fast_ring.h"
#include "host/audio/audio_stream.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct pw_stream;

namespace parvolan::sound {

class SoundServer;

// Plays fast audio packets from another device (or this computer's own capture) with as little
// delay as the road allows: packets go into the jitter and drift ring as they arrive, and the
// stream's process callback, asking for 128 frames a cycle, reads the ring straight into the
// server's buffer. That callback takes no lock and touches only memory made here.
class VelkFastPlayer {
public:
    static constexpr int kBurst = 128;
    static constexpr int kScratchFrames = 8192;

    // `deviceUID` is a device's node name; empty for the default output. None with `error` set when
    // the output cannot be set up.
    static std::unique_ptr<VelkFastPlayer> create(SoundServer& server, int channels, const QString& deviceUID,
                                                  float volume, bool wifi, QString* error);
    ~VelkFastPlayer();

    // One packet as it came off the road (the 12-byte header, then the samples); the receiving thread.
    void write(const QByteArray& packet);
    // The delay in milliseconds from capture to sound that the player fills up; 0 or less: off.
    void keepInStepWithMs(double ms);
    void setVolume(float volume) { m_volume.store(volume); }
    // The 18 numbers the library reads by position, then where the playout stands: the stream
    // position last rendered and when (microseconds of the monotonic clock), and the length of
    // the newest packet, which the keep-in-step delay counts from the end of.
    QVariantList stats();
    // Ends the output; the ring stays until the player goes.
    void stop();

    // What the server reports of the output path: the frames of one cycle and the path's delay.
    double outputMs() const { return m_outputMs.load(); }
    int burst() const { return m_burst.load(); }
    std::uint32_t nodeId() const { return m_stream ? m_stream->nodeId() : 0; }
    bool failed() const { return !m_stream || m_stream->failed(); }
    fastaudio::FastRing& ring() { return m_ring; }
    // Whether the server has run the output's first cycle, so `outputMs` and `burst` are known.
    bool started() const { return m_burst.load() > 0; }

    // Keep in step: the age of arriving packets, smoothed (a negative `smoothedMs` is none yet),
    // and the frames of delay the ring holds back so that capture to sound takes `keepMs`: what
    // the packets' age and the output path leave of it, capped at the ring's most.
    static double smoothedAge(double smoothedMs, double ageMs);
    static int keepFrames(double keepMs, double smoothedAgeMs, double outputMs);

private:
    VelkFastPlayer(int channels, float volume, bool wifi);
    static void process(void* data, pw_stream* stream);
    void keepStep(double ageMs);

    fastaudio::FastRing m_ring;
    std::atomic<float> m_volume;
    std::atomic<double> m_keepMs{0};
    std::atomic<double> m_smoothedAgeMs{-1};
    std::array<float, kScratchFrames> m_scratch{};
    std::atomic<double> m_outputMs{0};
    std::atomic<int> m_burst{0};
    std::unique_ptr<AudioStream> m_stream;
};

// Every low-latency player of the program, by peer and stream. The main thread makes, steers and
// stops players; the transports hand each received packet to `receive` on their own threads.
class FastPlayers {
public:
    using Log = std::function<void(const QString&)>;
    using Clock = std::function<double()>; // seconds since 1970

    FastPlayers(SoundServer& server, Log log, Clock clock = {});

    bool play(const QString& peer, qint64 stream, int channels, const QString& deviceUID, float volume, bool wifi);
    // Registers a player made elsewhere (the own copy); a player it replaces is stopped.
    void put(const QString& peer, qint64 stream, std::shared_ptr<VelkFastPlayer> player);
    void stop(const QString& peer, qint64 stream);
    void volume(const QString& peer, qint64 stream, float volume);
    void step(const QString& peer, qint64 stream, double ms);
    bool has(const QString& peer, qint64 stream) const;
    bool empty() const;
    // Every player but the own copy, by "peer|stream": stream numbers belong to one link, so two
    // devices may both use the same number and each keeps its own entry.
    QVariantMap stats();
    std::optional<QVariantList> ownStats();
    void receive(const QByteArray& packet, const QString& peer);

    static QString key(const QString& peer, qint64 stream);
    // A player's numbers in words, for the log lines that come at most every five seconds.
    static QString describe(const QVariantList& numbers);

private:
    std::shared_ptr<VelkFastPlayer> find(const QString& key) const;
    // Logs where a new player plays once its output has run a cycle.
    void announce(const std::shared_ptr<VelkFastPlayer>& player, const QString& deviceUID);

    SoundServer& m_server;
    Log m_log;
    Clock m_clock;
    mutable std::mutex m_lock;
    std::map<QString, std::shared_ptr<VelkFastPlayer>> m_players;
    double m_lastOwnLog = 0;
    double m_lastStatsLog = 0;
};

} // namespace parvolan::sound
