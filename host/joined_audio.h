#pragma once

#include "host/fast_audio/fast_audio.h"
#include "host/joined_audio/own_copy.h"
#include "host/native_registry.h"
#include "host/velk_audio.h"
#include "host/virtual_mic/virtual_mic_channel.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <shared_mutex>

namespace parvolan {

namespace cable {
class CableMux;
} // namespace cable

// Hands arriving fast packets to the low-latency players while they exist. The datagram
// endpoint's and the cables' reading threads call `receive`; `close` is called on the main
// thread before the players go, and waits only for a packet being handed over right now.
class FastPlayersReceiver : public sound::FastPacketReceiver {
public:
    explicit FastPlayersReceiver(sound::FastPlayers& players) : m_players(&players) {}
    void receive(QByteArrayView packet, const QString& peer) override;
    // Whether a player for (peer, stream) is there; false once closed.
    bool has(const QString& peer, qint64 stream);
    void close();

private:
    std::shared_mutex m_lock;
    sound::FastPlayers* m_players;
};

// The host audio channel with fast sending joined to it: "fastSend" reaches the senders, their
// lists go to the running captures' stages, and packets that arrive (as datagrams or over a
// phone's cable) go to the low-latency players. It owns both halves, so the order they end in
// is fixed here: the fast side first, then the channel it feeds on.
class JoinedAudio : public NativeFeature {
public:
    // The multiplexer of a phone's confirmed cable, asked when a sender is made.
    using CableLookup = std::function<std::shared_ptr<cable::CableMux>(const QString& peer)>;

    // `mic` places the virtual microphone's program; its defaults are the installed build's.
    JoinedAudio(toolkit::BinaryMessenger& messenger, VelkAudio::Options options, CableLookup cable,
                sound::FastAudio::Options fast = {}, virtual_mic::VirtualMicInstaller::Options mic = {});
    ~JoinedAudio() override;

    VelkAudio& audio() { return *m_audio; }
    sound::FastAudio& fast() { return *m_fast; }
    // What other roads (the phone cables) hand their packets to; it refuses them once this ends.
    std::shared_ptr<FastPlayersReceiver> receiver() const { return m_receiver; }

private:
    std::unique_ptr<VelkAudio> m_audio;
    std::unique_ptr<virtual_mic::VirtualMicChannel> m_virtualMic;
    std::shared_ptr<FastPlayersReceiver> m_receiver;
    std::unique_ptr<OwnCopy> m_ownCopy;
    // Declared last, so it ends first: its datagram thread stops before the players go.
    std::shared_ptr<sound::FastAudio> m_fast;
};

} // namespace parvolan
