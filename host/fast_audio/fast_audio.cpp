#include "host/fast_audio/fast_audio.h"

#include "host/transport/fast_datagram.h"

namespace parvolan::sound {

FastAudio::FastAudio(Options options)
    : m_receiver(std::make_shared<std::atomic<std::shared_ptr<FastPacketReceiver>>>()) {
    FastUdp::Options udp;
    // The receiving thread reads the receiver afresh for each packet, so one set later (or
    // replaced) takes effect at once without a lock on that thread.
    udp.receive = [receiver = m_receiver](QByteArrayView packet, const QString& peer) {
        if (const auto current = receiver->load())
            current->receive(packet, peer);
    };
    udp.busy = std::move(options.busy);
    udp.log = std::move(options.log);
    udp.helloEvery = options.helloEvery;
    m_udp = std::make_unique<FastUdp>(std::move(udp));
    options.sending.udp = m_udp.get();
    m_sending = std::make_unique<FastSending>(std::move(options.sending));
}

void FastAudio::setReceiver(std::shared_ptr<FastPacketReceiver> receiver) {
    m_receiver->store(std::move(receiver));
}

bool FastAudio::listenUdp(std::uint32_t tag, const QByteArray& key, const QString& peer) {
    if (!fast::validKey(key) || m_udp->port() == 0)
        return false;
    m_udp->listen(tag, key, peer);
    return true;
}

} // namespace parvolan::sound
