#include "host/screen/h264_decoder.h"
#include "host/screen/annex_b.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace parvolan::screen {

namespace {

// A picture larger than this on either side is no screen we would show; its planes alone could
// take gigabytes.
constexpr int kLargestSide = 8192;
// The converter's vector code works on whole blocks of pixels. Into rows of exactly the picture's
// width it writes past the end of the last row for about half of all widths (up to 32 bytes with
// FFmpeg 5.1, over whatever the heap put behind the picture, on every frame), and for others it
// leaves the last few columns of every row unconverted. Rows padded to this many bytes hold its
// blocks whole: every column is converted and nothing is written outside the picture.
constexpr qsizetype kRowBlock = 128;

// The frame as a picture of its own size in rows the converter fills whole; the picture frees
// its memory with its last copy.
std::optional<QImage> convertedPicture(SwsContext* scaler, const AVFrame& frame) {
    const int width = frame.width;
    const int height = frame.height;
    const qsizetype stride = (qsizetype(width) * 4 + kRowBlock - 1) / kRowBlock * kRowBlock;
    auto* memory = static_cast<uchar*>(av_malloc(size_t(stride) * size_t(height)));
    if (!memory)
        return std::nullopt;
    QImage image(memory, width, height, stride, QImage::Format_RGB32, [](void* given) { av_free(given); }, memory);
    // A picture that could not be made never took the memory.
    if (image.isNull()) {
        av_free(memory);
        return std::nullopt;
    }
    uint8_t* planes[1] = {memory};
    const int strides[1] = {int(stride)};
    if (sws_scale(scaler, frame.data, frame.linesize, 0, height, planes, strides) != height)
        return std::nullopt;
    return image;
}

} // namespace

H264Decoder::H264Decoder() {
    m_openStatus = AVERROR_DECODER_NOT_FOUND;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return;
    m_openStatus = AVERROR(ENOMEM);
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        avcodec_free_context(&m_context);
        return;
    }
    // Low delay: a picture leaves the decoder with the unit that completes it, never held back
    // for reordering the sender does not do.
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->thread_count = 1;
    m_openStatus = avcodec_open2(m_context, codec, nullptr);
    if (m_openStatus < 0)
        avcodec_free_context(&m_context);
    else
        m_openStatus = 0;
}

H264Decoder::~H264Decoder() {
    sws_freeContext(m_scaler);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

void H264Decoder::fail(const char* what, int status) {
    if (m_configured)
        m_error = QString::fromLatin1(what) + QLatin1Char(' ') + QString::number(status);
}

std::optional<QImage> H264Decoder::decode(const QByteArray& unit) {
    m_error.reset();
    if (unit.isEmpty())
        return std::nullopt;
    if (carriesParameterSets(unit))
        m_configured = true;
    if (!m_context) {
        // Told with each picture that brings parameter sets, as each would open a decoder anew.
        if (carriesParameterSets(unit))
            fail("decoder", m_openStatus);
        return std::nullopt;
    }
    // The decoder reads a little past the end of what it is given: it gets a padded copy.
    if (av_new_packet(m_packet, int(unit.size())) < 0)
        return std::nullopt;
    memcpy(m_packet->data, unit.constData(), size_t(unit.size()));
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0) {
        fail("decode", sent);
        return std::nullopt;
    }
    return picture();
}

std::optional<QImage> H264Decoder::picture() {
    std::optional<QImage> picture;
    int received = 0;
    while ((received = avcodec_receive_frame(m_context, m_frame)) == 0) {
        // Concealed over missing or broken data: shown all the same, but told, so that a clean
        // key picture follows instead of the damage spreading to every picture after it.
        if (m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT) != 0)
            fail("decode", AVERROR_INVALIDDATA);
        const int width = m_frame->width;
        const int height = m_frame->height;
        if (width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide) {
            m_scaler = sws_getCachedContext(m_scaler, width, height, AVPixelFormat(m_frame->format), width, height,
                                            AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
            if (m_scaler) {
                if (std::optional<QImage> image = convertedPicture(m_scaler, *m_frame))
                    picture = std::move(image);
            }
        }
        av_frame_unref(m_frame);
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        fail("decode", received);
    return picture;
}

} // namespace parvolan::screen
