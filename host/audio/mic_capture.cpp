/*
 * Records the default microphone in mono and feeds it to a CaptureStage, which hands the results
 * to the caller's callback. The stage is built before the stream opens, because the stream's
 * process callback pushes into it through a raw pointer to the capture. Teardown runs the other
 * way round. Setup failures leave as CaptureError.
 */
#include "host/audio/audio_capture.h"

#include "host/audio/audio_devices.h"
#include "host/audio/audio_stream.h"

#include <pipewire/pipewire.h>

#include <algorithm>

namespace parvolan::sound {

// Takes one or two interleaved float channels. `split` is touched only for two, so mono callers
// may pass null, but `splitSamples` caps the frames either way: 16384 allows 16384 mono or 8192
// stereo frames, and the rest of a larger buffer is dropped.
void pushRecorded(CaptureStage& stage, pw_stream* stream, int channels, float* split, int splitSamples) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_data& data = buffer->buffer->datas[0];
    const auto* samples = static_cast<const float*>(data.data);
    if (samples && data.chunk->size > 0) {
        samples = reinterpret_cast<const float*>(reinterpret_cast<const char*>(samples) + data.chunk->offset);
        pw_time time{};
        std::int64_t captured = 0;
        // Without a usable clock reading `captured` stays 0, meaning not known. A delay of 480 at
        // a rate of 1/48000 puts the capture 10,000,000 ns before `now`.
        if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.rate.denom > 0 && time.now > 0) {
            // `delay` is how long the first frame travelled from the device to here.
            captured = time.now - time.delay * 1'000'000'000LL * time.rate.num / time.rate.denom;
        }
        const int frames = std::min<int>(static_cast<int>(data.chunk->size / (sizeof(float) * channels)),
                                         splitSamples / channels);
        if (channels == 1) {
            const float* planes[1] = {samples};
            stage.push(planes, 1, frames, captured);
        } else {
            // The second plane starts right after the first one's `frames` samples, so both fit
            // within `splitSamples`.
            const float* planes[2] = {split, split + frames};
            for (int f = 0; f < frames; ++f) {
                split[f] = samples[2 * f];
                split[frames + f] = samples[2 * f + 1];
            }
            stage.push(planes, 2, frames, captured);
        }
    }
    // Reached for empty buffers too: a dequeued buffer that is not returned is lost to the stream.
    pw_stream_queue_buffer(stream, buffer);
}

std::unique_ptr<MicCapture> MicCapture::create(SoundServer& server, const AudioDevices& devices,
                                               CaptureStage::Deliver deliver, CaptureStage::Options options) {
    if (!devices.defaultInputUID())
        throw CaptureError(QStringLiteral("No microphone"), 2);
    std::unique_ptr<MicCapture> capture(new MicCapture());
    try {
        capture->m_stage = CaptureStage::create(CaptureStage::kOutputRate, 1, std::move(deliver), std::move(options));
    } catch (const std::runtime_error& failure) {
        throw CaptureError(QString::fromUtf8(failure.what()), 1);
    }
    AudioStream::Options stream;
    stream.capture = true;
    stream.channels = 1;
    stream.nodeName = QStringLiteral("parvolan-microphone");
    QString error;
    capture->m_stream = AudioStream::open(server, stream, &MicCapture::process, capture.get(), &error);
    if (!capture->m_stream) {
        capture->m_stage->stop();
        throw CaptureError(error, 0);
    }
    return capture;
}

MicCapture::~MicCapture() {
    stop();
}

void MicCapture::process(void* data, pw_stream* stream) {
    auto* self = static_cast<MicCapture*>(data);
    pushRecorded(*self->m_stage, stream, 1, nullptr, 16384);
}

void MicCapture::stop() {
    // The stream first, so nothing is pushed into a stage that has stopped.
    m_stream.reset();
    // The stage is null when its creation threw and the half-built capture is being destroyed.
    if (m_stage)
        m_stage->stop();
}

} // namespace parvolan::sound
