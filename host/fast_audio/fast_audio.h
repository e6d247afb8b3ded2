#pragma once

#include "host/fast_audio/fast_sending.h"
#include "host/transport/fast_udp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>

namespace parvolan::sound {

// What plays the fast audio packets that arrive as datagrams: the low-latency players, keyed by
// the sending device and the packet's stream byte.
class FastPacketReceiver {
public:
    virtual ~FastPacketReceiver() = default;
    // On the datagram endpoint's receiving thread, once per packet of every authentic, fresh
    // datagram; the view lives only for the call.
    virtual void receive(QByteArrayView packet, const QString& peer) = 0;
};

// The host's fast audio roads, made once by the host: the one datagram endpoint in both
// directions and the senders of the running captures. The host audio channel's "fastSend",
// "fastStop" and "fastPlay" reach it; packets that arrive go to the receiver set here.
class FastAudio {
public:
    struct Options {
        // The sending side; its datagram endpoint is this object's own.
        FastSending::Options sending;
        FastDatagrams::Busy busy;
        FastDatagrams::Log log;
        std::chrono::milliseconds helloEvery{1000};
    };

    explicit FastAudio(Options options);

    // Who plays what arrives; until one is set, arriving packets are dropped.
    void setReceiver(std::shared_ptr<FastPacketReceiver> receiver);

    // A player fed by datagrams: accepts the stream's datagrams from now on. False for a key of
    // the wrong length or when no socket can be opened.
    bool listenUdp(std::uint32_t tag, const QByteArray& key, const QString& peer);
    void forgetUdp(std::uint32_t tag) { m_udp->forget(tag); }
    // The channel's "fastUdpHello" ("tag", "port", "ips"): the listener of that tag greets the
    // peer there, at an address of this machine's private or link-local networks only. Without
    // an unsigned 32-bit "tag" nothing happens.
    void hello(const QVariantMap& values);

    FastSending& sending() { return *m_sending; }
    FastDatagrams& udp() { return *m_udp; }

private:
    std::shared_ptr<std::atomic<std::shared_ptr<FastPacketReceiver>>> m_receiver;
    std::unique_ptr<FastDatagrams> m_udp;
    std::unique_ptr<FastSending> m_sending;
};

} // namespace parvolan::sound
