#include "host/screen/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace parvolan::screen {

namespace {

// A picture larger than this on either side is no screen we would show; its planes alone could
// take gigabytes.
constexpr int kLargestSide = 8192;

} // namespace

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return;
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
    if (avcodec_open2(m_context, codec, nullptr) < 0)
        avcodec_free_context(&m_context);
}

H264Decoder::~H264Decoder() {
    sws_freeContext(m_scaler);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

std::optional<QImage> H264Decoder::decode(const QByteArray& unit) {
    if (!m_context || unit.isEmpty())
        return std::nullopt;
    // The decoder reads a little past the end of what it is given: it gets a padded copy.
    if (av_new_packet(m_packet, int(unit.size())) < 0)
        return std::nullopt;
    memcpy(m_packet->data, unit.constData(), size_t(unit.size()));
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0)
        return std::nullopt;
    std::optional<QImage> picture;
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        const int width = m_frame->width;
        const int height = m_frame->height;
        if (width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide) {
            m_scaler = sws_getCachedContext(m_scaler, width, height, AVPixelFormat(m_frame->format), width, height,
                                            AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
            if (m_scaler) {
                QImage image(width, height, QImage::Format_RGB32);
                uint8_t* planes[1] = {image.bits()};
                const int strides[1] = {int(image.bytesPerLine())};
                if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, height, planes, strides) == height)
                    picture = std::move(image);
            }
        }
        av_frame_unref(m_frame);
    }
    return picture;
}

} // namespace parvolan::screen
