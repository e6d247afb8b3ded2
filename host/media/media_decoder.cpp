/*
 * Turns pictures, PDF first pages and video frames into images sized for a box, collects the
 * pictures embedded in audio files and encodes images as JPEG. Files and in-memory bytes share one
 * reading path, which asks for the size first so that scaling can happen during decoding. Video
 * runs as a chain: open, probe, pick a stream, seek, decode up to the wanted time, convert at the
 * final size, then turn upright. Calls share no mutable state, since each opens and frees its own
 * handles.
 */
#include "host/media/media_decoder.h"
#include "host/media/ffmpeg_handles.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <attachedpictureframe.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parvolan::media {

namespace {

// Decoders that cannot read a size first still never allocate more than this for one picture.
constexpr int kAllocationLimitMiB = 256;
// A frame is looked for among at most this many packets after the seek.
constexpr int kPacketLimit = 4096;

// A reader that reports its size is checked and scaled before pixels are decoded; one that cannot
// is decoded whole, within the allocation limit, and shrunk afterwards.
std::optional<QImage> readFrom(QImageReader& reader, QSize box) {
    reader.setAllocationLimit(kAllocationLimitMiB);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        if (size.width() > kDimensionLimit * 4 || size.height() > kDimensionLimit * 4)
            return std::nullopt;
        // Orientation is applied after scaling: a turned picture fits the box once upright.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        // The Rotate90 bit is also set in the 270 degree and both mirrored quarter-turn values, so
        // one test covers all the orientations that swap the sides. A turned 4000x3000 picture in
        // a 300x300 box counts as 3000x4000, fits as 225x300, and is requested as 300x225, the
        // order the stored pixels have.
        const QSize upright = turned ? size.transposed() : size;
        const QSize target = fitWithin(upright, box);
        reader.setScaledSize(turned ? target.transposed() : target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Catches readers that gave no size above, or whose result still exceeds the box.
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(fitWithin(image.size(), box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg polls this during blocking work and gives up on a non-zero answer. A null flag means the
// work cannot be cancelled.
int interrupted(void* flag) {
    const auto* cancel = static_cast<const std::atomic_bool*>(flag);
    return cancel && cancel->load() ? 1 : 0;
}

// The clockwise turn the player applies to show the recording upright, in whole quarter turns.
int quarterTurns(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    // FFmpeg reports the rotation counterclockwise, hence the minus sign. A matrix that cannot be
    // inverted gives NaN, which counts as no turn.
    const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(degrees))
        return 0;
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: -90 degrees gives -1, then 3 quarter turns clockwise.
    return ((int(std::lround(degrees / 90.0)) % 4) + 4) % 4;
}

// Scales and converts the pixel format in one pass. `target` is in the frame's stored orientation,
// so the caller turns the result afterwards.
QImage toImage(const AVFrame* frame, QSize target) {
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(), target.height(),
                       AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // RGB32 is a packed format in both libraries, with the same 32-bit layout, so the scaler
    // writes straight into the image's memory and only the first plane is used.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return {};
    return image;
}

// Decodes from the current position until a frame at or past `target` (in the stream's time
// base), keeping the last one seen for a video that ends before it.
std::unique_ptr<AVFrame, FrameFreer> frameAt(AVFormatContext* format, AVCodecContext* codec, int stream,
                                             int64_t target) {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFreer> kept;
    if (!packet || !frame)
        return {};
    // True means the search is over: the target was reached, a frame had no time to compare, or no
    // reference could be made, which leaves `kept` empty. False means the decoder wants more
    // packets.
    const auto takeFrames = [&]() -> bool {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            // The clone is a new reference to the same pixels, so it outlives the unref of
            // `frame`, and replacing it frees the previous candidate.
            kept.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            if (!kept)
                return true;
            const int64_t at = kept->best_effort_timestamp;
            if (at == AV_NOPTS_VALUE || at >= target)
                return true;
        }
        return false;
    };
    bool ended = false;
    // Packets of other streams count towards the limit too.
    for (int read = 0; read < kPacketLimit && !ended; ++read) {
        const int status = av_read_frame(format, packet.get());
        // End of file, a read error and an interruption all arrive here. The null packet makes the
        // decoder hand out frames it was still holding back, and the last one seen is the answer.
        if (status < 0) {
            avcodec_send_packet(codec, nullptr);
            takeFrames();
            return kept;
        }
        // A packet the decoder rejects is skipped and the search goes on with the next.
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet.get()) >= 0)
            ended = takeFrames();
        av_packet_unref(packet.get());
    }
    return kept;
}

} // namespace

// Keeps the proportions and never enlarges: 4000x3000 in 320x320 scales by 0.08 to 320x240, while
// 100x50 stays as it is. Sides are held to at least 1, so 10000x10 in 100x100 becomes 100x1 rather
// than an empty size.
QSize fitWithin(QSize size, QSize box) {
    const int w = std::max(size.width(), 1);
    const int h = std::max(size.height(), 1);
    const double scale = std::min({1.0, double(std::max(box.width(), 1)) / w, double(std::max(box.height(), 1)) / h});
    return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

std::optional<QImage> readImage(const QString& path, QSize box) {
    // The file's size is tested before any of it is read. A missing file has size 0, passes here
    // and fails in the reader.
    if (QFileInfo(path).size() > kPictureBytesLimit * 8)
        return std::nullopt;
    QImageReader reader(path);
    return readFrom(reader, box);
}

std::optional<QImage> decodePicture(const QByteArray& bytes, QSize box) {
    if (bytes.isEmpty() || bytes.size() > kPictureBytesLimit)
        return std::nullopt;
    // QBuffer needs a non-const array that outlives it. QByteArray is implicitly shared, so this
    // duplicates no bytes.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readFrom(reader, box);
}

std::optional<QImage> renderPdfPage(const QString& path, QSize box) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1)
        return std::nullopt;
    const QSizeF points = document.pagePointSize(0);
    // Written as a negation so that NaN sizes are refused as well.
    if (!(points.width() > 0 && points.height() > 0))
        return std::nullopt;
    // Unlike fitWithin this may enlarge, because a page is drawn at the target size instead of
    // being resampled. A 595x842 point page in a 512x512 box scales by about 0.608 to 362x512.
    const double scale = std::min(box.width() / points.width(), box.height() / points.height());
    const QSize target(std::max(1, int(std::lround(points.width() * scale))),
                       std::max(1, int(std::lround(points.height() * scale))));
    QImage page = document.render(0, target);
    document.close();
    if (page.isNull())
        return std::nullopt;
    return page;
}

// Returns either an image with an empty error or an empty image with a reason. `cancel` may be
// null, otherwise it must stay valid until the call returns.
FrameOutcome videoFrame(const QString& path, QSize box, std::chrono::milliseconds at, const std::atomic_bool* cancel) {
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened)
        return {{}, QStringLiteral("Out of memory")};
    // Set before opening, so that a cancel also reaches the open and the probing.
    opened->interrupt_callback.callback = &interrupted;
    opened->interrupt_callback.opaque = const_cast<std::atomic_bool*>(cancel);
    if (const int status = openLocalInput(&opened, path); status < 0)
        return {{}, avError(status)}; // the context is freed on failure
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (const int status = avformat_find_stream_info(format.get(), nullptr); status < 0)
        return {{}, avError(status)};
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    // Cover art in an audio file is exposed as a video stream with the attached picture flag, and
    // does not count as video here.
    if (stream < 0 || !decoder || (format->streams[stream]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return {{}, QStringLiteral("The file has no video track")};
    AVStream* video = format->streams[stream];
    // Checked on the declared size, before the decoder is opened.
    if (video->codecpar->width <= 0 || video->codecpar->height <= 0 || video->codecpar->width > kDimensionLimit ||
        video->codecpar->height > kDimensionLimit)
        return {{}, QStringLiteral("The video's frame size is not usable")};
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), video->codecpar) < 0)
        return {{}, QStringLiteral("The video cannot be decoded")};
    codec->thread_count = 1;
    if (const int status = avcodec_open2(codec.get(), decoder, nullptr); status < 0)
        return {{}, avError(status)};

    // Stream times need not begin at zero, so the start is added to the wanted offset: 2000 ms in
    // a 1/90000 time base is 180000, and with a start of 3600 the search aims at 183600.
    const int64_t target = av_rescale_q(at.count(), AVRational{1, 1000}, video->time_base);
    const int64_t first = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
    // The backward flag lands on a keyframe at or before the target, from which frameAt decodes
    // forward. If that seek fails, the stream's start is tried. The decoder has received nothing
    // yet, so it needs no flush.
    if (av_seek_frame(format.get(), stream, first + target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(format.get(), stream, first, AVSEEK_FLAG_BACKWARD);
    const auto frame = frameAt(format.get(), codec.get(), stream, first + target);
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {{}, QStringLiteral("The video has no frame to show")};

    // The frame as shown: pixel aspect applied, then turned upright.
    QSize shown(frame->width, frame->height);
    // An unknown aspect comes back with a zero numerator and leaves the width alone. With 16:15
    // pixels a 720x576 frame is shown 768 wide.
    const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), video, frame.get());
    if (aspect.num > 0 && aspect.den > 0)
        shown.setWidth(std::max(1, int(std::lround(frame->width * av_q2d(aspect)))));
    const int turns = quarterTurns(video);
    const QSize upright = turns % 2 ? shown.transposed() : shown;
    const QSize fitted = fitWithin(upright, box);
    // The box applies to the upright picture, but conversion comes before the turn, so the sides
    // are swapped back. A 1920x1080 recording with one quarter turn fits 320x320 as 180x320, is
    // converted at 320x180 and then turned.
    QImage image = toImage(frame.get(), turns % 2 ? fitted.transposed() : fitted);
    if (image.isNull())
        return {{}, QStringLiteral("The frame cannot be converted")};
    if (turns != 0)
        image = image.transformed(QTransform().rotate(90.0 * turns));
    return {image, {}};
}

std::optional<qint64> durationMs(const QString& path) {
    AVFormatContext* opened = nullptr;
    if (openLocalInput(&opened, path) < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0 || format->duration == AV_NOPTS_VALUE)
        return std::nullopt;
    // The container's duration is in microseconds; av_rescale rounds to the nearest, so 1234567
    // becomes 1235 ms.
    return qint64(av_rescale(format->duration, 1000, AV_TIME_BASE));
}

bool hasVideo(const QString& path) {
    AVFormatContext* opened = nullptr;
    if (openLocalInput(&opened, path) < 0)
        return false;
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return true;
    }
    return false;
}

// The file's suffix, not its content, chooses the tag reader. Another suffix, an invalid file or
// one without pictures gives an empty list.
QList<QByteArray> embeddedPictures(const QString& path) {
    QList<QByteArray> pictures;
    const auto add = [&pictures](const TagLib::ByteVector& data) {
        // Empty and oversized pictures are dropped, under the same limits decodePicture applies.
        // The bytes are copied because TagLib's data goes away with the file object at the end of
        // its branch.
        if (data.size() > 0 && qint64(data.size()) <= kPictureBytesLimit)
            pictures.append(QByteArray(data.data(), int(data.size())));
    };
    const auto fromId3 = [&add](TagLib::ID3v2::Tag* tag) {
        if (!tag)
            return;
        for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
            // An APIC entry may be held as another frame class, so the cast is checked.
            if (const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                add(picture->picture());
        }
    };
    const auto fromXiph = [&add](TagLib::Ogg::XiphComment* comment) {
        if (!comment)
            return;
        for (TagLib::FLAC::Picture* picture : comment->pictureList())
            add(picture->data());
    };
    const QByteArray file = QFile::encodeName(path);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp3") || suffix == QLatin1String("wav") || suffix == QLatin1String("aac")) {
        TagLib::MPEG::File mpeg(file.constData(), false);
        if (mpeg.isValid())
            fromId3(mpeg.ID3v2Tag());
    } else if (suffix == QLatin1String("flac")) {
        TagLib::FLAC::File flac(file.constData(), false);
        if (flac.isValid()) {
            for (TagLib::FLAC::Picture* picture : flac.pictureList())
                add(picture->data());
            // A FLAC file can carry pictures in its own blocks and in an ID3v2 tag; both are
            // collected, without removing duplicates.
            fromId3(flac.ID3v2Tag());
        }
    } else if (suffix == QLatin1String("m4a") || suffix == QLatin1String("mp4") || suffix == QLatin1String("m4b")) {
        TagLib::MP4::File mp4(file.constData(), false);
        if (mp4.isValid() && mp4.tag()) {
            const TagLib::MP4::Item covers = mp4.tag()->item("covr");
            for (const TagLib::MP4::CoverArt& cover : covers.toCoverArtList())
                add(cover.data());
        }
    } else if (suffix == QLatin1String("ogg")) {
        TagLib::Ogg::Vorbis::File vorbis(file.constData(), false);
        if (vorbis.isValid())
            fromXiph(vorbis.tag());
    } else if (suffix == QLatin1String("opus")) {
        TagLib::Ogg::Opus::File opus(file.constData(), false);
        if (opus.isValid())
            fromXiph(opus.tag());
    }
    return pictures;
}

// JPEG has no transparency, so the image is first painted over white; otherwise clear areas would
// take on whatever colour lies beneath. A null image or a failed encoding gives empty bytes.
QByteArray jpeg(const QImage& image, int quality) {
    if (image.isNull())
        return {};
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Clamping turns -1, Qt's value for default quality, into 0, the lowest quality.
    if (!flat.save(&buffer, "JPEG", std::clamp(quality, 0, 100)))
        return {};
    return bytes;
}

} // namespace parvolan::media
