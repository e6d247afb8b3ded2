#pragma once

#include "host/audio/capture_stage.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace parvolan::sound {

class AudioDevices;
class AudioStream;
class SoundServer;

// Why a capture could not be made: the text the library shows and a number for the log.
class CaptureError : public std::runtime_error {
public:
    CaptureError(const QString& description, int code)
        : std::runtime_error(description.toStdString()), m_code(code) {}
    int code() const { return m_code; }
    QString description() const { return QString::fromStdString(what()); }

private:
    int m_code;
};

// A running capture: its stage converts and delivers what it records; `stop` ends both.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual CaptureStage& stage() = 0;
    virtual void stop() = 0;
};

// Records the default input device, one channel.
class MicCapture : public AudioCapture {
public:
    // Throws CaptureError ("No microphone" when the machine has no input device, or why the
    // server refused the stream).
    static std::unique_ptr<MicCapture> create(SoundServer& server, const AudioDevices& devices,
                                              CaptureStage::Deliver deliver, CaptureStage::Options options);
    ~MicCapture() override;
    CaptureStage& stage() override { return *m_stage; }
    void stop() override;

private:
    MicCapture() = default;
    static void process(void* data, struct pw_stream* stream);

    std::shared_ptr<CaptureStage> m_stage;
    std::unique_ptr<AudioStream> m_stream;
};

// Hands each cycle of a recording stream (float frames, interleaved) to a stage: de-interleaved
// into scratch memory made up front, with the time its first frame was captured. For the
// process callbacks of the captures.
void pushRecorded(CaptureStage& stage, struct pw_stream* stream, int channels, float* split, int splitSamples);

} // namespace parvolan::sound
