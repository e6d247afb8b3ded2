#pragma once

#include "host/native_registry.h"
#include "toolkit/capture_tap.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parvolan {

namespace sound {
class AudioCapture;
class AudioDevices;
class AudioPlayer;
class FastPlayers;
class SoundServer;
class SystemAudioCapture;
} // namespace sound

// The host's sound behind "parvolan/audio" and "parvolan/audio/capture": the library's trace
// lines, status, microphone and system-audio capture, output players and the low-latency players.
// The sound pieces built beside it (fast sending, the virtual microphone, the quiet helper,
// datagrams) join through `addMethod`, `addStatus` and the hooks below instead of growing this
// class. Everything here runs on the main thread; captured sound and device changes reach it by
// queued calls.
class VelkAudio : public NativeFeature {
public:
    using Log = std::function<void(const QString&)>;
    using Method = std::function<void(const QVariantMap& arguments, const toolkit::MethodResult& result)>;

    struct Options {
        Log log;
        // The datagram endpoint's side of "fastPlay" and "fastStop"; absent until it is built,
        // when a player fed by datagrams cannot be listened for.
        std::function<bool(quint32 tag, const QByteArray& key, const QString& peer)> listenUdp;
        std::function<void(quint32 tag)> forgetUdp;
        // Moves the calling thread ahead of ordinary threads (the capture thread asks).
        std::function<void()> promote;
        // Where every batch also goes from the capture thread itself; none: only the event.
        toolkit::CaptureTap* tap = nullptr;
    };

    VelkAudio(toolkit::BinaryMessenger& messenger, Options options);
    ~VelkAudio() override;

    // A method of a piece built beside this one; the names of the table here stay here.
    void addMethod(const QString& name, Method method);
    // An entry of "status" computed by the piece that owns it ("virtualMic", "quietAir").
    void addStatus(const QString& key, std::function<QVariant()> value);

    // What the pieces beside it build on.
    sound::SoundServer& server();
    sound::AudioDevices& devices();
    sound::FastPlayers& fastPlayers();
    sound::AudioCapture* capture(const QString& source) const;
    // Keeps the system capture right when whether this program plays changed, or (force) when the
    // output device changed under it.
    void retapIfNeeded(bool force);
    // Whether the system capture may include this program's own sound: it plays nothing.
    bool includeSelf() const;
    // Where captures' batches go, from the capture thread: the tap at once, and an event for the
    // library while it listens.
    void emitChunk(const QString& source, int channels, const QByteArray& samples);
    // Heard after a capture started or was rebuilt under `source`, so fast senders can re-attach.
    void onCaptureStarted(std::function<void(const QString& source)> started);
    // Heard by "stopCapture": the fast senders of that source end with it.
    void onCaptureStopped(std::function<void(const QString& source)> stopped);
    // Heard by "fastStop" without "sending" false: the fast senders of (stream, peer) end.
    void onStopSending(std::function<void(qint64 stream, const QString& peer)> stop);

    // The channel's handler, for tests that call it without a messenger round trip.
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

private:
    struct State;
    QVariantMap status();
    void startCapture(const QString& source, bool mutedHere, const toolkit::MethodResult& result);
    void startMicCapture(const QString& source, bool connected, const toolkit::MethodResult& result);
    void stopCapture(const QString& source);
    void openAudioSettings(const QString& what);
    // Each answers once the sound server's connection has been made or has failed.
    void openPlayer(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void makePlayer(const QString& id, int channels, const QString& to, const toolkit::MethodResult& result);
    void setPlayer(const QString& id, std::shared_ptr<sound::AudioPlayer> player);
    void fastPlay(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void makeFastPlayer(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void fastStop(const QVariantMap& arguments);
    // Starts making the system capture with the last flags asked for; answers the waiting calls
    // (or, for a rebuild nobody waits for, tells the library it ended) once it is made or failed.
    void startSystemCapture();
    void makeSystemCapture();
    bool systemCapturePending() const;
    void systemCaptureMade(std::unique_ptr<sound::SystemAudioCapture> made, const QString& error);
    void systemCaptureEnded(const QString& error);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
