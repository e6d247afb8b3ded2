#include "host/screen/screen_encoder.h"

#include <cstdint>
extern "C" {
#include <x264.h>
}

#include <algorithm>

namespace parvolan::screen {

namespace {

void applyRate(x264_param_t& param, int bitrate) {
    const auto limits = ScreenEncoder::RateLimits::forBitrate(bitrate);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = limits.averageKbps;
    param.rc.i_vbv_max_bitrate = limits.peakKbps;
    param.rc.i_vbv_buffer_size = limits.bufferKbits;
}

} // namespace

ScreenEncoder::RateLimits ScreenEncoder::RateLimits::forBitrate(int bitrate) {
    // The peak over a one-second buffer: 1.5 times the average, so a burst of change on the
    // screen cannot send more than that in any second.
    const qint64 average = std::max<qint64>(1, qint64(bitrate) / 1000);
    const qint64 peak = std::max<qint64>(1, qint64(bitrate) * 3 / 2 / 1000);
    const auto limit = [](qint64 kbps) { return int(std::min<qint64>(kbps, INT32_MAX)); };
    return {limit(average), limit(peak), limit(peak)};
}

std::unique_ptr<ScreenEncoder> ScreenEncoder::make(const Settings& settings) {
    if (settings.width < 2 || settings.height < 2 || settings.fps <= 0 || settings.bitrate <= 0)
        return nullptr;
    x264_param_t param;
    // zerolatency: no look-ahead and no frame delay, so a picture leaves the encoder at once.
    if (x264_param_default_preset(&param, "superfast", "zerolatency") < 0)
        return nullptr;
    param.i_log_level = X264_LOG_NONE;
    param.i_width = settings.width;
    param.i_height = settings.height;
    param.i_csp = X264_CSP_I420;
    // The rate control counts frames at the asked rate, not their times: reading times would
    // make it wait for the next picture's time before giving out this one, a frame of delay.
    // Times still go through, in microseconds, on the pictures themselves.
    param.b_vfr_input = 0;
    param.i_timebase_num = 1;
    param.i_timebase_den = 1'000'000;
    param.i_fps_num = uint32_t(settings.fps);
    param.i_fps_den = 1;
    param.i_bframe = 0;
    param.i_keyint_max = settings.fps * kKeySpacingSeconds;
    // Threads share each picture by slices (zerolatency), so no picture waits for others; a
    // slice needs rows of its own, and with fewer rows than threads x264 would fall back to
    // frame threads, which hold pictures back.
    param.b_sliced_threads = 1;
    param.i_threads = std::clamp((settings.height + 15) / 16 / 8, 1, 4);
    // The parameter sets go in front of each key picture by our own hand, and every unit comes
    // with its length, as the conversion to a byte stream expects.
    param.b_repeat_headers = 0;
    param.b_annexb = 0;
    applyRate(param, settings.bitrate);
    if (x264_param_apply_profile(&param, "high") < 0)
        return nullptr;
    x264_t* encoder = x264_encoder_open(&param);
    if (!encoder)
        return nullptr;
    x264_nal_t* nals = nullptr;
    int count = 0;
    QList<QByteArray> sets;
    if (x264_encoder_headers(encoder, &nals, &count) < 0) {
        x264_encoder_close(encoder);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if ((nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) && nals[i].i_payload > 4)
            sets.append(QByteArray(reinterpret_cast<const char*>(nals[i].p_payload) + 4, nals[i].i_payload - 4));
    }
    return std::unique_ptr<ScreenEncoder>(new ScreenEncoder(encoder, settings, std::move(sets)));
}

ScreenEncoder::ScreenEncoder(x264_t* encoder, const Settings& settings, QList<QByteArray> parameterSets)
    : m_encoder(encoder), m_settings(settings), m_parameterSets(std::move(parameterSets)) {}

ScreenEncoder::~ScreenEncoder() {
    x264_encoder_close(m_encoder);
}

int ScreenEncoder::keyInterval() const {
    x264_param_t param;
    x264_encoder_parameters(m_encoder, &param);
    return param.i_keyint_max;
}

void ScreenEncoder::setBitrate(int bitrate) {
    if (bitrate <= 0)
        return;
    x264_param_t param;
    x264_encoder_parameters(m_encoder, &param);
    applyRate(param, bitrate);
    if (x264_encoder_reconfig(m_encoder, &param) == 0)
        m_settings.bitrate = bitrate;
}

std::optional<AnnexBUnit> ScreenEncoder::encode(const Picture& picture, qint64 timeUs, bool forceKey) {
    if (picture.size.width != m_settings.width || picture.size.height != m_settings.height
        || picture.planes.size() < Picture::bytesFor(picture.size))
        return std::nullopt;
    // The encoder needs rising times; a repeat stamped in the same microsecond moves on by one.
    const qint64 pts = std::max(timeUs, m_lastPts + 1);
    m_lastPts = pts;
    if (m_lastKeyAt && pts - *m_lastKeyAt >= kKeySpacingUs)
        forceKey = true;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    auto* planes = reinterpret_cast<uint8_t*>(const_cast<char*>(picture.planes.constData()));
    in.img.plane[0] = planes;
    in.img.plane[1] = planes + picture.lumaBytes();
    in.img.plane[2] = planes + picture.lumaBytes() + picture.chromaBytes();
    in.img.i_stride[0] = picture.size.width;
    in.img.i_stride[1] = picture.chromaWidth();
    in.img.i_stride[2] = picture.chromaWidth();
    in.i_pts = pts;
    in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(m_encoder, &nals, &count, &in, &out);
    if (size <= 0 || count <= 0)
        return std::nullopt;
    const bool key = out.b_keyframe != 0;
    if (key)
        m_lastKeyAt = pts;
    // Every unit of one picture lies in one buffer, one after the other.
    const QByteArray units = QByteArray::fromRawData(reinterpret_cast<const char*>(nals[0].p_payload), size);
    return toAnnexB(units, key, m_parameterSets);
}

} // namespace parvolan::screen
