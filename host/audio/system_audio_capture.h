#pragma once

#include "host/audio/audio_capture.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct pw_proxy;
struct pw_impl_module;
struct pw_stream;

namespace parvolan::sound {

// Records what the computer plays: a private sink of the program's own, "Parvolan Sound", takes
// every other program's playing streams (moved there while the capture runs, back when it ends)
// and the capture records its monitor. The program's own players stay on the real output, so its
// own sound is never part of the capture. Unless the sound is to be silent here (mutedHere), a
// loopback plays the private sink on to the real output as well.
class SystemAudioCapture : public AudioCapture {
public:
    using Log = CaptureStage::Log;
    static constexpr const char* kSinkName = "parvolan-sound";
    // The recording cycle while nothing is sent fast, in frames.
    static constexpr int kUsualBuffer = 1024;

    // Throws CaptureError when the sink, the loopback or the recording cannot be made; whatever
    // was made is undone first.
    static std::unique_ptr<SystemAudioCapture> create(SoundServer& server, AudioDevices& devices, bool mutedHere,
                                                      bool includeSelf, CaptureStage::Deliver deliver,
                                                      CaptureStage::Options options);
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
    bool waitForSink();
    bool startLoopback();
    void stopLoopback();
    void stopLoopbackLocked();
    void moveOthersHere();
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
    std::set<std::uint32_t> m_moved;
    std::vector<float> m_split = std::vector<float>(16384);
    std::shared_ptr<CaptureStage> m_stage;
    std::unique_ptr<AudioStream> m_stream;
};

} // namespace parvolan::sound
