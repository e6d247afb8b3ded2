#pragma once

#include "app/services/sound_io/sound_addresses.h"
#include "app/services/sound_sharing/audio_io.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <functional>
#include <memory>

namespace parvolan {

// The sound engine's door to the host's sound over "parvolan/audio" (one call per operation)
// and "parvolan/audio/capture" (what the host captured, and captures it ended). A host without
// the channel answers every call with AudioIOException::unsupported(); the operations that have
// a fallback answer (a latency of 20, -1 frames, false, nothing) give it instead.
class NativeAudioIO : public AudioIO {
    Q_OBJECT
public:
    using InterfaceLister = std::function<QList<InterfaceAddresses>()>;

    // `messenger` is the library's end of the host link; null stands for a host without one.
    // `interfaces` lists this machine's interfaces for fastUdpPlace (the system's by default).
    explicit NativeAudioIO(toolkit::BinaryMessenger* messenger, InterfaceLister interfaces = machineInterfaces,
                           QObject* parent = nullptr);
    ~NativeAudioIO() override;

    Task<AudioHardware> status() override;
    Task<bool> requestMic() override;
    Task<void> startCapture(QString source) override;
    Task<void> hushSound(bool mutedHere) override;
    Task<void> stopCapture(QString source) override;
    Task<int> openPlayer(QString id, int channels, QString to = QStringLiteral("speaker")) override;
    Task<std::int64_t> write(QString id, std::vector<std::int16_t> samples) override;
    Task<void> closePlayer(QString id) override;
    Task<bool> fastPlay(int channels, QString peer, int stream, QString to, std::optional<FastUdp> udp,
                        double volume) override;
    Task<void> fastVolume(QString peer, int stream, double volume) override;
    Task<void> fastStep(double ms, QString peer, int stream) override;
    Task<void> fastStop(QString peer, bool sending, int stream, std::optional<std::int64_t> tag) override;
    Task<QHash<FastStatsKey, FastStats>> fastStats() override;
    Task<QHash<FastStatsKey, FastAnchor>> fastAnchors() override;
    Task<bool> fastSend(QString peer, QString source, int stream, std::optional<FastUdp> udp) override;
    Task<std::optional<FastUdpPlace>> fastUdpPlace() override;
    Task<void> fastUdpHello(std::int64_t tag, FastUdpPlace place) override;
    Task<bool> ownCopy(std::optional<double> ms) override;
    Task<std::optional<FastStats>> ownCopyStats() override;
    Task<QVariant> installVirtualMic() override;
    Task<void> openSettings(QString what) override;

    // The host's "fastStats" answer by peer and stream: keys "<peer>|<stream>", and a key or
    // numbers that do not read leave that entry out.
    static QHash<FastStatsKey, FastStats> parseFastStats(const QVariant& answer);

protected:
    // The capture stream is opened when the first listener connects and kept from then on.
    void connectNotify(const QMetaMethod& signal) override;

private:
    void listen();
    void event(const QVariant& event);

    toolkit::MethodChannel m_channel;
    std::optional<toolkit::EventChannel> m_events;
    std::unique_ptr<toolkit::EventSubscription> m_subscription;
    InterfaceLister m_interfaces;
    // Whether the desktop's sound is to be silent here while it is captured, as last asked. The
    // host forgets it with the capture it belongs to, so each start of that capture carries it:
    // a capture stopped and started again under a hush would otherwise play here beside the
    // copy that stands in for it.
    bool m_hushed = false;
    bool m_capturingSystem = false;
};

// The one instance the composition root makes, over the host link PlatformChannels holds.
std::unique_ptr<AudioIO> createAudioIO(QObject* parent = nullptr);

} // namespace parvolan
