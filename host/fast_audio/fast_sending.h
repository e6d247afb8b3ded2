#pragma once

#include "host/audio/fast_sink.h"
#include "host/fast_audio/fast_packet_sink.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace parvolan::cable {
class CableMux;
} // namespace parvolan::cable

namespace parvolan::sound {

// The fast senders of each running capture ("mic", "system"): the host audio channel's
// "fastSend" makes one to a peer over the cable or as datagrams, "fastStop" ends them, and every
// change hands the living ones to the capture's stage. Main thread only; the stage's capture
// thread sees only the lists handed to it.
class FastSending {
public:
    using Sinks = std::vector<std::shared_ptr<FastSink>>;
    using Log = std::function<void(const QString&)>;

    struct Options {
        // Whether a capture of the source runs now.
        std::function<bool(const QString& source)> capturing;
        // Replaces the senders a source's capture stage sends to.
        std::function<void(const QString& source, Sinks sinks)> attach;
        // The multiplexer of a phone's confirmed cable link; none when it has none.
        std::function<std::shared_ptr<cable::CableMux>(const QString& peer)> cable;
        // The process's datagram endpoint; none where it is not made.
        FastDatagrams* udp = nullptr;
        Log log;
    };

    explicit FastSending(Options options);

    // The channel's "fastSend": false for missing or mistyped arguments, no capture of the
    // source, no cable for the peer or an unusable datagram sender; nothing changes then.
    bool fastSend(const QVariantMap& arguments);
    // Adds a sender made elsewhere (the own copy) to the source's, in place of one with the same
    // stream and peer, and hands the living ones to its capture.
    void add(const QString& source, std::shared_ptr<FastPacketSink> sink);
    // The senders of (stream, peer) end, in every source.
    void stopSending(qint64 stream, const QString& peer);
    // Drops the source's dead senders and hands the living ones to its capture.
    void syncFast(const QString& source);
    // A capture started or was rebuilt: it gets the source's senders.
    void captureStarted(const QString& source) { syncFast(source); }
    // The source's capture was stopped: its senders end with it, so a later capture of the
    // source never streams again to a device that did not ask for it then.
    void captureStopped(const QString& source);

    std::vector<std::shared_ptr<FastPacketSink>> sinks(const QString& source) const;
    // The channel's "fastAnchors": each living sender's last capture anchor, by "peer|stream", as
    // [position, captured microseconds of the monotonic clock].
    QVariantMap anchors() const;

private:
    std::shared_ptr<FastPacketSink> road(const QVariantMap& arguments, qint64 stream, const QString& peer,
                                         int channels) const;

    Options m_options;
    std::map<QString, std::vector<std::shared_ptr<FastPacketSink>>> m_sinks;
};

} // namespace parvolan::sound
