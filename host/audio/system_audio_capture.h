#pragma once

#include "host/audio/audio_capture.h"
#include "host/audio/audio_devices.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <vector>

struct pw_proxy;
struct pw_impl_module;
struct pw_stream;

namespace parvolan::sound {

// Records what the computer plays: a private sink of the program's own, "Parvolan Sound", takes
// every other program's stream that plays on the default output (moved there while the capture
// runs, and aimed as before when it ends; a stream aimed at another device stays there) and the
// capture records its monitor. The program's own players stay on the real output, so its
// own sound is never part of the capture. Unless the sound is to be silent here (mutedHere), a
// loopback plays the private sink on to the real output as well. A silent stream on the real
// output keeps the sink on that output's clock throughout.
class SystemAudioCapture : public AudioCapture {
public:
    using Log = CaptureStage::Log;
    static constexpr const char* kSinkName = "parvolan-sound";
    // The node group of the sink and the stream that keeps it on the real output's clock.
    static constexpr const char* kClockGroup = "parvolan-sound";
    // The recording cycle while nothing is sent fast, in frames.
    static constexpr int kUsualBuffer = 1024;

    // A capture being made: the private sink exists, and the rest is made once the session
    // manager has set the sink up (usually a few milliseconds, at most a second), which the
    // event loop of the thread that started it waits for without blocking.
    class Starting {
    public:
        // Undoes what was made; `made` is never called then.
        void cancel();
        // Whether `made` is still to come.
        bool pending() const { return capture != nullptr; }

    private:
        friend class SystemAudioCapture;
        std::unique_ptr<SystemAudioCapture> capture;
        CaptureStage::Deliver deliver;
        CaptureStage::Options options;
        std::function<void(std::unique_ptr<SystemAudioCapture>, std::optional<CaptureError>)> made;
        int looksLeft = 200; // 5 ms apart
    };
    using Made = std::function<void(std::unique_ptr<SystemAudioCapture> capture, std::optional<CaptureError> error)>;

    // The server is connected first (`SoundServer::whenConnected`).
    // Calls `made` once, later, on this thread: with the capture, or with why the sink, the
    // loopback or the recording could not be made (whatever was made undone first). Keep the
    // answer to cancel it; letting it go does not.
    static std::shared_ptr<Starting> start(SoundServer& server, AudioDevices& devices, bool mutedHere, bool includeSelf,
                                           CaptureStage::Deliver deliver, CaptureStage::Options options, Made made);
    ~SystemAudioCapture() override;

    CaptureStage& stage() override { return *m_stage; }
    void stop() override;

    bool includesSelf() const { return m_includesSelf; }
    bool mutedHere() const { return m_mutedHere; }
    // Changes the capture in place; false (old flags kept) when it could not.
    bool update(bool mutedHere, bool includeSelf);
    // A short recording cycle while sound is sent fast, the usual one otherwise.
    void setSmallBuffer(bool small);
    // The real output the loopback plays to; empty when there is none or while muted here.
    QString loopbackTarget() const { return m_loopbackTarget; }

private:
    SystemAudioCapture(SoundServer& server, AudioDevices& devices);
    static void process(void* data, pw_stream* stream);
    void makeSink();
    static void lookForSink(const std::shared_ptr<Starting>& starting);
    static void finish(Starting& starting);
    bool startLoopback();
    bool startClock();
    static void playSilence(void* data, pw_stream* stream);
    void stopLoopback();
    void stopLoopbackLocked();
    void moveOthersHere();
    // On the sound thread's lock.
    void moveHere(const AudioDevices::PlayingStream& stream);
    bool playsOnTheDesktop(const AudioDevices::PlayingStream& stream, const AudioDevices::Aim& aim) const;
    void cleanUp();
    QString realOutput() const;

    SoundServer& m_server;
    AudioDevices& m_devices;
    Log m_log;
    bool m_includesSelf = true;
    bool m_mutedHere = false;
    pw_proxy* m_sink = nullptr;
    struct SinkHook;
    std::unique_ptr<SinkHook> m_sinkHook;
    std::uint32_t m_sinkId = 0;
    int m_generation = 0;
    int m_watch = 0;
    pw_impl_module* m_loopback = nullptr;
    QString m_loopbackTarget;
    struct Moved {
        AudioDevices::Aim before;
        bool ownTarget = false;
        QString serial;
    };
    std::map<std::uint32_t, Moved> m_moved;
    std::vector<float> m_split = std::vector<float>(16384);
    std::shared_ptr<CaptureStage> m_stage;
    std::unique_ptr<AudioStream> m_stream;
    // The silent stream that keeps the sink on the real output's clock.
    std::unique_ptr<AudioStream> m_clock;
};

} // namespace parvolan::sound
