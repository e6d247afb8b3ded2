#include "host/media/audio_samples.h"
#include "host/media/ffmpeg_handles.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace parvolan::media {

// Named apart: the other readers of this library keep helpers of similar names.
namespace hearing {

using Format = FormatHandle;

struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// Beyond a day of sound a start time means nothing to a decoder; kept well inside 64 bits.
constexpr qint64 kLatestStartMs = 86'400'000LL * 366;

// Decodes one audio stream into 16 kHz mono, dropping what lies before the wanted start.
class SliceReader {
public:
    bool open(const QString& path) {
        m_format = openMediaFile(path);
        if (!m_format)
            return false;
        m_index = firstAudioStream(m_format.get());
        if (m_index < 0)
            return false;
        m_stream = m_format->streams[m_index];
        const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (!codec)
            return false;
        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0 ||
            avcodec_open2(m_codec.get(), codec, nullptr) < 0)
            return false;
        return m_codec->sample_rate > 0 && m_codec->ch_layout.nb_channels > 0;
    }

    QByteArray read(qint64 startMs, qint64 lengthMs) {
        m_limit = lengthMs * kHearingBytesPerMs;
        m_startFrame = startMs * (kHearingRate / 1000);
        m_out.reserve(m_limit);
        if (m_limit <= 0 || !seekTo(startMs))
            return m_out;
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
        if (!packet || !frame)
            return m_out;
        bool ended = false;
        while (!full() && !ended && !m_failed) {
            const int status = av_read_frame(m_format.get(), packet.get());
            if (status < 0) {
                avcodec_send_packet(m_codec.get(), nullptr); // drain what the decoder holds
                ended = true;
            } else if (packet->stream_index != m_index) {
                av_packet_unref(packet.get());
                continue;
            } else {
                const int sent = avcodec_send_packet(m_codec.get(), packet.get());
                av_packet_unref(packet.get());
                // A broken packet ends the slice with what was gathered before it.
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    break;
            }
            while (!full() && !m_failed && avcodec_receive_frame(m_codec.get(), frame.get()) == 0) {
                take(frame.get());
                av_frame_unref(frame.get());
            }
        }
        if (ended && !full() && m_resampler)
            convert(nullptr, 0); // the resampler's own tail
        if (m_out.size() > m_limit)
            m_out.truncate(m_limit);
        return m_out;
    }

private:
    bool full() const { return m_out.size() >= m_limit; }

    qint64 streamStart() const { return m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0; }

    bool seekTo(qint64 startMs) {
        if (startMs <= 0)
            return true;
        const int64_t target = av_rescale_q(startMs, AVRational{1, 1000}, m_stream->time_base) + streamStart();
        // A start past the end has nothing to read; that is an empty slice, not a failure.
        if (av_seek_frame(m_format.get(), m_index, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(m_codec.get());
        return true;
    }

    bool makeResampler(const AVFrame* frame) {
        AVChannelLayout input{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&input, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                               : m_codec->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&input, &frame->ch_layout) < 0)
            return false;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, kHearingRate, &input,
                                             AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        const int channels = input.nb_channels;
        av_channel_layout_uninit(&input);
        m_resampler.reset(raw);
        if (made < 0 || !m_resampler || channels <= 0)
            return false;
        // The plain mean of the channels: a voice on both sides keeps its level, where the
        // resampler's own mix would take 3 dB off it.
        const std::vector<double> mean(std::size_t(channels), 1.0 / channels);
        if (swr_set_matrix(m_resampler.get(), mean.data(), channels) < 0 || swr_init(m_resampler.get()) < 0)
            return false;
        m_inputFormat = frame->format;
        m_inputRate = frame->sample_rate;
        m_inputChannels = frame->ch_layout.nb_channels;
        return true;
    }

    void take(const AVFrame* frame) {
        if (!m_resampler) {
            if (!makeResampler(frame)) {
                m_failed = true;
                return;
            }
            // Where the first decoded sound lies decides how much of it comes before the start.
            const int64_t stamp = frame->best_effort_timestamp;
            m_position = stamp == AV_NOPTS_VALUE
                             ? m_startFrame
                             : av_rescale_q(stamp - streamStart(), m_stream->time_base, AVRational{1, kHearingRate});
        } else if (frame->format != m_inputFormat || frame->sample_rate != m_inputRate ||
                   frame->ch_layout.nb_channels != m_inputChannels) {
            // A stream that changes its format midway ends here rather than play as noise.
            m_failed = true;
            return;
        }
        convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    void convert(const uint8_t** input, int count) {
        const int room = swr_get_out_samples(m_resampler.get(), count);
        if (room <= 0)
            return;
        m_scratch.resize(std::size_t(room));
        auto* out = reinterpret_cast<uint8_t*>(m_scratch.data());
        const int made = swr_convert(m_resampler.get(), &out, room, input, count);
        if (made <= 0)
            return;
        int from = 0;
        if (m_position < m_startFrame)
            from = int(std::min<int64_t>(made, m_startFrame - m_position));
        m_position += made;
        if (from < made)
            m_out.append(reinterpret_cast<const char*>(m_scratch.data() + from), qsizetype(made - from) * 2);
    }

    Format m_format;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    std::unique_ptr<SwrContext, ResamplerFreer> m_resampler;
    AVStream* m_stream = nullptr;
    int m_index = -1;
    int m_inputFormat = -1;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    qint64 m_limit = 0;
    int64_t m_startFrame = 0;
    int64_t m_position = 0; // the 16 kHz frame the next converted sample is
    bool m_failed = false;
    std::vector<int16_t> m_scratch;
    QByteArray m_out;
};

} // namespace hearing

SoundOverview soundOverview(const QString& path) {
    SoundOverview overview;
    const hearing::Format format = openMediaFile(path);
    if (!format)
        return overview;
    overview.audio = firstAudioStream(format.get()) >= 0;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        overview.durationMs = format->duration / (AV_TIME_BASE / 1000);
    return overview;
}

std::optional<QByteArray> soundSlice(const QString& path, qint64 startMs, qint64 lengthMs) {
    hearing::SliceReader reader;
    if (!reader.open(path))
        return std::nullopt;
    return reader.read(std::clamp<qint64>(startMs, 0, hearing::kLatestStartMs), std::max<qint64>(lengthMs, 0));
}

} // namespace parvolan::media
