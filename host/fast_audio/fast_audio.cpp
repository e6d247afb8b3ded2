#include "host/fast_audio/fast_audio.h"

#include "host/fast_audio/channel_arguments.h"

#include "host/transport/fast_datagram.h"

namespace parvolan::sound {

FastAudio::FastAudio(Options options)
    : m_receiver(std::make_shared<std::atomic<std::shared_ptr<FastPacketReceiver>>>()) {
    FastDatagrams::Options udp;
    // The receiving thread reads the receiver afresh for each packet, so one set later (or
    // replaced) takes effect at once without a lock on that thread.
    udp.receive = [receiver = m_receiver](QByteArrayView packet, const QString& peer) {
        if (const auto current = receiver->load())
            current->receive(packet, peer);
    };
    udp.busy = std::move(options.busy);
    udp.log = std::move(options.log);
    udp.helloEvery = options.helloEvery;
    m_udp = std::make_unique<FastDatagrams>(std::move(udp));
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

void FastAudio::hello(const QVariantMap& values) {
    const auto tag = arguments::integer(values, QStringLiteral("tag"));
    if (!tag || *tag < 0 || *tag > 0xFFFF'FFFFLL)
        return;
    // A port outside 1 to 65535 gives no address, so the listener greets nobody.
    const qint64 port = arguments::integer(values, QStringLiteral("port")).value_or(0);
    m_udp->hello(static_cast<std::uint32_t>(*tag), port < 0 || port > 65535 ? 0 : static_cast<int>(port),
                 arguments::texts(values.value(QStringLiteral("ips"))));
}

} // namespace parvolan::sound
