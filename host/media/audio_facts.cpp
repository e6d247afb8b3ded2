/*
 * Reads two things from an audio file through FFmpeg: a map of facts from its container and stream
 * data, and a row of loudness bars. For the bars, waveform opens one Decoder and has windowLevel
 * seek to and decode a short stretch around the middle of each bar, then scales the levels to the
 * loudest. The windows share that decoder, so each starts with a seek and a flush. Positions and
 * lengths are counted in frames, one sample of each channel, at the codec's rate.
 */
#include "host/media/audio_facts.h"
#include "host/media/ffmpeg_handles.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace parvolan::media {

// Named apart: the picture decoders of this library keep helpers of the same names.
namespace facts {

using Format = FormatHandle;

// The first value of `key` in the container's tags, else in the first audio stream's (Ogg and
// FLAC keep theirs there).
QString tagOf(const AVFormatContext* format, const AVStream* audio, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0);
    // Keys match without regard to case. An entry in the container wins even when it is empty; the
    // stream is asked only if there is none.
    if (!entry && audio)
        entry = av_dict_get(audio->metadata, key, nullptr, 0);
    if (!entry || !entry->value)
        return {};
    // Horizontal white space only: line breaks inside a value stay.
    QString value = QString::fromUtf8(entry->value);
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype from = 0;
    qsizetype to = value.size();
    while (from < to && blank(value[from]))
        ++from;
    while (to > from && blank(value[to - 1]))
        --to;
    return value.mid(from, to - from);
}

// Cover art appears as a stream of its own, marked by this flag.
bool hasAttachedPicture(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            return true;
    }
    return false;
}

// One sample of a decoded frame as a float, whatever its layout.
double sampleAt(const AVFrame* frame, int channel, int index, int channels) {
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const uint8_t* plane = planar ? frame->extended_data[channel] : frame->extended_data[0];
    // Planar data has one plane per channel, packed data interleaves them in the first: in packed
    // stereo, channel 1 of sample 5 sits at 5 * 2 + 1 = 11.
    const int at = planar ? index : index * channels + channel;
    // Planar formats are folded into their packed twins here. Integers scale to between -1 and 1:
    // U8 is centred on 128, so 0 gives -1 and 255 about 0.992. An unlisted format counts as
    // silence.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (double(plane[at]) - 128.0) / 128.0;
    case AV_SAMPLE_FMT_S16: return double(reinterpret_cast<const int16_t*>(plane)[at]) / 32768.0;
    case AV_SAMPLE_FMT_S32: return double(reinterpret_cast<const int32_t*>(plane)[at]) / 2147483648.0;
    case AV_SAMPLE_FMT_S64: return double(reinterpret_cast<const int64_t*>(plane)[at]) / 9223372036854775808.0;
    case AV_SAMPLE_FMT_FLT: return double(reinterpret_cast<const float*>(plane)[at]);
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(plane)[at];
    default: return 0.0;
    }
}

// The stream pointer leads into the context that format holds and is valid only as long as that. A
// frames value of 0 means the length is unknown.
struct Decoder {
    Format format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    AVStream* stream = nullptr;
    int index = -1;
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
};

std::optional<Decoder> openDecoder(const QString& path) {
    Decoder d;
    d.format = openMediaFile(path);
    if (!d.format)
        return std::nullopt;
    d.index = av_find_best_stream(d.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d.index < 0)
        return std::nullopt;
    d.stream = d.format->streams[d.index];
    const AVCodec* codec = avcodec_find_decoder(d.stream->codecpar->codec_id);
    if (!codec)
        return std::nullopt;
    d.codec.reset(avcodec_alloc_context3(codec));
    if (!d.codec || avcodec_parameters_to_context(d.codec.get(), d.stream->codecpar) < 0 ||
        avcodec_open2(d.codec.get(), codec, nullptr) < 0)
        return std::nullopt;
    d.rate = d.codec->sample_rate;
    d.channels = d.codec->ch_layout.nb_channels;
    if (d.rate <= 0 || d.channels <= 0)
        return std::nullopt;
    // The stream's own length comes first, else the container's in microseconds: 2,500,000 at
    // 44,100 Hz gives 110,250 frames. With neither, frames stays 0 and waveform gives up.
    if (d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0)
        d.frames = av_rescale_q(d.stream->duration, d.stream->time_base, AVRational{1, d.rate});
    else if (d.format->duration > 0)
        d.frames = av_rescale_q(d.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, d.rate});
    return d;
}

// The root mean square of `window` frames from `start` (all channels together); none when
// nothing could be read there.
std::optional<double> windowLevel(Decoder& d, int64_t start, int64_t window) {
    const int64_t target = av_rescale_q(start, AVRational{1, d.rate}, d.stream->time_base);
    // Seeking backward aims at or before the target, so the window's first frame is not missed;
    // the surplus is dropped below. At start 0 a failed seek is let through and reading goes on
    // from the current position.
    if (av_seek_frame(d.format.get(), d.index, target, AVSEEK_FLAG_BACKWARD) < 0 && start > 0)
        return std::nullopt;
    // Drops what the last window left in the decoder and ends the drained state that reaching the
    // file's end puts it in; without this, later windows would decode nothing.
    avcodec_flush_buffers(d.codec.get());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;
    double sum = 0.0;
    int64_t taken = 0;
    int64_t position = -1; // the frame index the next decoded sample has
    // Bounded: a window never needs more packets than this, even after a coarse seek.
    for (int reads = 0; reads < 20'000 && taken < window; ++reads) {
        const int status = av_read_frame(d.format.get(), packet.get());
        // An empty packet makes the decoder hand out the frames it still holds; the loop then ends
        // below.
        if (status < 0)
            avcodec_send_packet(d.codec.get(), nullptr);
        else if (packet->stream_index != d.index) {
            av_packet_unref(packet.get());
            continue;
        } else {
            avcodec_send_packet(d.codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
        while (taken < window && avcodec_receive_frame(d.codec.get(), frame.get()) == 0) {
            const int64_t stamp = frame->best_effort_timestamp;
            // A stamp sets the position afresh. Without one the count goes on, and a first frame
            // without a stamp is taken to lie at start.
            if (stamp != AV_NOPTS_VALUE)
                position = av_rescale_q(stamp, d.stream->time_base, AVRational{1, d.rate});
            else if (position < 0)
                position = start;
            const int count = frame->nb_samples;
            const int channels = std::min(d.channels, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : d.channels);
            for (int i = 0; i < count && taken < window; ++i) {
                // With start 10,000 and a frame at 9,216 holding 1,024 samples, 784 are skipped
                // and up to 240 taken.
                if (position + i < start)
                    continue;
                for (int c = 0; c < channels; ++c) {
                    const double v = sampleAt(frame.get(), c, i, channels);
                    sum += v * v;
                }
                ++taken;
            }
            position += count;
            av_frame_unref(frame.get());
        }
        if (status < 0)
            break;
    }
    if (taken == 0)
        return std::nullopt;
    // The count is in frames, so the channels are multiplied back in. Two stereo frames of 0.5
    // throughout give 4 * 0.25 / (2 * 2) = 0.25, whose root is 0.5.
    return std::sqrt(sum / (double(taken) * d.channels));
}

} // namespace facts

QString codecMediaType(const QString& name) {
    static const QHash<QString, QString> known{
        {QStringLiteral("aac"), QStringLiteral("audio/mp4a-latm")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("mp3float"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("mp2"), QStringLiteral("audio/mpeg-l2")},
        {QStringLiteral("mp1"), QStringLiteral("audio/mpeg-l1")},
        {QStringLiteral("ac3"), QStringLiteral("audio/ac3")},
        {QStringLiteral("eac3"), QStringLiteral("audio/eac3")},
        {QStringLiteral("alac"), QStringLiteral("audio/alac")},
        {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("opus"), QStringLiteral("audio/opus")},
        {QStringLiteral("vorbis"), QStringLiteral("audio/vorbis")},
    };
    // Exact names go first, then pcm_s16le and its kin as raw; another name is kept, so wmav2
    // gives audio/wmav2 and an empty one audio/unknown.
    if (const auto found = known.constFind(name); found != known.constEnd())
        return *found;
    if (name.startsWith(QLatin1String("pcm_")))
        return QStringLiteral("audio/raw");
    return QStringLiteral("audio/") + (name.isEmpty() ? QStringLiteral("unknown") : name.toLower());
}

QVariantMap audioInfo(const QString& path) {
    // An unreadable file yields just this; further down, an unknown fact has its key left out
    // instead of a zero or an empty text.
    QVariantMap info{{QStringLiteral("hasArt"), false}};
    const facts::Format format = openMediaFile(path);
    if (!format)
        return info;
    const int audio = firstAudioStream(format.get());
    const AVStream* stream = audio >= 0 ? format->streams[audio] : nullptr;
    for (const char* key : {"title", "artist", "album", "author", "genre", "date"}) {
        const QString value = facts::tagOf(format.get(), stream, key);
        if (!value.isEmpty())
            info.insert(QLatin1String(key), value);
    }
    info.insert(QStringLiteral("hasArt"), facts::hasAttachedPicture(format.get()));
    if (format->duration > 0) {
        // The container counts in microseconds. A length of 183,456,789 gives the text 183456 for
        // durationMs, as the cast cuts off the rest.
        const double seconds = double(format->duration) / AV_TIME_BASE;
        info.insert(QStringLiteral("durationMs"), QString::number(qint64(seconds * 1000)));
        info.insert(QStringLiteral("streamDurationUs"), qint64(seconds * 1'000'000));
    }
    if (!stream)
        return info;
    const AVCodecParameters* codec = stream->codecpar;
    const qint64 rate = codec->bit_rate > 0 ? codec->bit_rate : format->bit_rate;
    if (rate > 0) {
        info.insert(QStringLiteral("streamBitrate"), rate);
        info.insert(QStringLiteral("bitrate"), QString::number(rate));
    }
    if (codec->ch_layout.nb_channels > 0)
        info.insert(QStringLiteral("channels"), codec->ch_layout.nb_channels);
    if (codec->sample_rate > 0) {
        info.insert(QStringLiteral("streamSampleRate"), qint64(codec->sample_rate));
        info.insert(QStringLiteral("sampleRate"), QString::number(codec->sample_rate));
    }
    // Compressed formats have no bits per sample; lossless and PCM ones do.
    const int bits = codec->bits_per_raw_sample > 0 ? codec->bits_per_raw_sample : codec->bits_per_coded_sample;
    // A container may state a sample size for a lossy stream as well, so the codec decides.
    const bool lossy = codec->codec_id == AV_CODEC_ID_MP3 || codec->codec_id == AV_CODEC_ID_AAC ||
                       codec->codec_id == AV_CODEC_ID_VORBIS || codec->codec_id == AV_CODEC_ID_OPUS ||
                       codec->codec_id == AV_CODEC_ID_MP2 || codec->codec_id == AV_CODEC_ID_AC3 ||
                       codec->codec_id == AV_CODEC_ID_EAC3;
    if (bits > 0 && !lossy)
        info.insert(QStringLiteral("bitsPerSample"), QString::number(bits));
    info.insert(QStringLiteral("codec"), codecMediaType(QString::fromUtf8(avcodec_get_name(codec->codec_id))));
    return info;
}

std::optional<QList<double>> waveform(const QString& path, int bars) {
    if (bars <= 0)
        return std::nullopt;
    std::optional<facts::Decoder> d = facts::openDecoder(path);
    if (!d || d->frames <= 0)
        return std::nullopt;
    const int64_t length = d->frames;
    // Three minutes at 44,100 Hz are 7,938,000 frames; 100 bars would get 79,380 each, cut to
    // 4,096, so a bar measures only part of its share. In a very short file the floor of 256 makes
    // neighbouring windows overlap.
    const int64_t window = std::clamp<int64_t>(length / bars, 256, 4096);
    QList<double> values(bars, 0.0);
    for (int i = 0; i < bars; ++i) {
        // The middle of the bar's share: 1,000 frames in 4 bars have their centres at 125, 375,
        // 625 and 875.
        const int64_t centre = length * (2 * int64_t(i) + 1) / (2 * int64_t(bars));
        // Moved back where needed to end within the file; a file shorter than the window starts at
        // 0.
        const int64_t start = std::max<int64_t>(0, std::min(centre - window / 2, length - window));
        // A window that cannot be read counts as silence rather than ending the whole row.
        values[i] = facts::windowLevel(*d, start, window).value_or(0.0);
    }
    const double peak = *std::max_element(values.cbegin(), values.cend());
    // Silence throughout has no scale and would divide by zero. Written this way round, the test
    // refuses a NaN peak as well.
    if (!(peak > 0.0))
        return std::nullopt;
    for (double& value : values)
        value = std::min(value / peak, 1.0);
    return values;
}

} // namespace parvolan::media
