#include "host/joined_audio.h"

#include "host/audio/audio_capture.h"
#include "host/audio/fast_player.h"
#include "host/audio/system_audio_capture.h"
#include "host/fast_audio/channel_arguments.h"

#include <QByteArray>

#include <mutex>

namespace parvolan {

void FastPlayersReceiver::receive(QByteArrayView packet, const QString& peer) {
    std::shared_lock guard(m_lock);
    if (!m_players)
        return;
    // The packet is only read during the call: no copy for each of them.
    m_players->receive(QByteArray::fromRawData(packet.data(), packet.size()), peer);
}

bool FastPlayersReceiver::has(const QString& peer, qint64 stream) {
    std::shared_lock guard(m_lock);
    return m_players && m_players->has(peer, stream);
}

void FastPlayersReceiver::close() {
    std::unique_lock guard(m_lock);
    m_players = nullptr;
}

JoinedAudio::JoinedAudio(toolkit::BinaryMessenger& messenger, VelkAudio::Options options, CableLookup cable,
                         sound::FastAudio::Options fast, virtual_mic::VirtualMicInstaller::Options mic) {
    // The channel is made first, so its options reach the fast side only through a weak pointer
    // filled in below: a "fastPlay" after this ended finds nothing instead of a dead object.
    auto slot = std::make_shared<std::weak_ptr<sound::FastAudio>>();
    options.listenUdp = [slot](quint32 tag, const QByteArray& key, const QString& peer) {
        const auto fastAudio = slot->lock();
        return fastAudio && fastAudio->listenUdp(tag, key, peer);
    };
    options.forgetUdp = [slot](quint32 tag) {
        if (const auto fastAudio = slot->lock())
            fastAudio->forgetUdp(tag);
    };
    const VelkAudio::Log log = options.log;
    if (!fast.log)
        fast.log = options.log;
    if (!fast.sending.log)
        fast.sending.log = options.log;
    m_audio = std::make_unique<VelkAudio>(messenger, std::move(options));
    m_virtualMic = std::make_unique<virtual_mic::VirtualMicChannel>(*m_audio, std::move(mic));

    // The fast side lives inside this object and ends before the channel, so the channel's raw
    // address is safe in its hooks.
    VelkAudio* const audio = m_audio.get();
    fast.sending.capturing = [audio](const QString& source) { return audio->capture(source) != nullptr; };
    fast.sending.attach = [audio](const QString& source, sound::FastSending::Sinks sinks) {
        sound::AudioCapture* const capture = audio->capture(source);
        if (!capture)
            return;
        const bool sending = !sinks.empty();
        capture->stage().setFast(std::move(sinks));
        // The desktop's sound is recorded in short cycles only while it is sent fast.
        if (auto* system = dynamic_cast<sound::SystemAudioCapture*>(capture))
            system->setSmallBuffer(sending);
    };
    fast.sending.cable = std::move(cable);
    m_fast = std::make_shared<sound::FastAudio>(std::move(fast));
    *slot = m_fast;

    m_receiver = std::make_shared<FastPlayersReceiver>(m_audio->fastPlayers());
    m_fast->setReceiver(m_receiver);

    const std::weak_ptr<sound::FastAudio> weak = m_fast;
    m_audio->addMethod(QStringLiteral("fastSend"), [weak](const QVariantMap& arguments,
                                                          const toolkit::MethodResult& result) {
        const auto fastAudio = weak.lock();
        result.success(fastAudio && fastAudio->sending().fastSend(arguments));
    });
    m_audio->addMethod(QStringLiteral("fastAnchors"), [weak](const QVariantMap&, const toolkit::MethodResult& result) {
        const auto fastAudio = weak.lock();
        result.success(fastAudio ? fastAudio->sending().anchors() : QVariantMap());
    });
    m_ownCopy = std::make_unique<OwnCopy>(*m_audio, m_fast->sending(), m_receiver, log);
    m_audio->addMethod(QStringLiteral("ownCopy"), [this](const QVariantMap& arguments, const toolkit::MethodResult& result) {
        result.success(m_ownCopy->set(sound::arguments::number(arguments, QStringLiteral("ms"))));
    });
    m_audio->addMethod(QStringLiteral("fastUdp"), [weak](const QVariantMap&, const toolkit::MethodResult& result) {
        const auto fastAudio = weak.lock();
        result.success(fastAudio ? int(fastAudio->udp().port()) : 0);
    });
    m_audio->addMethod(QStringLiteral("fastUdpHello"), [weak](const QVariantMap& arguments, const toolkit::MethodResult& result) {
        if (const auto fastAudio = weak.lock())
            fastAudio->hello(arguments);
        result.success();
    });
    m_audio->onStopSending([weak](qint64 stream, const QString& peer) {
        if (const auto fastAudio = weak.lock())
            fastAudio->sending().stopSending(stream, peer);
    });
    m_audio->onCaptureStarted([weak](const QString& source) {
        if (const auto fastAudio = weak.lock())
            fastAudio->sending().captureStarted(source);
    });
    m_audio->onCaptureStopped([weak](const QString& source) {
        if (const auto fastAudio = weak.lock())
            fastAudio->sending().captureStopped(source);
    });
}

JoinedAudio::~JoinedAudio() {
    // Nothing arriving reaches the players from here on, whichever road it came by.
    m_receiver->close();
    // The stages hold senders of the endpoint that ends now: they let them go first.
    for (const char* source : {"mic", "system"})
        if (sound::AudioCapture* const capture = m_audio->capture(QString::fromLatin1(source)))
            capture->stage().setFast({});
    m_fast.reset();
}

} // namespace parvolan
