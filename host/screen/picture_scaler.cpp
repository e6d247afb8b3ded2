/*
 * Converts a 32-bit screen image into planar 4:2:0 through libswscale. The context is rebuilt only
 * when either size changes, and the output buffer is resized only when its length is wrong, so
 * steady capture repeats no setup.
 */
#include "host/screen/picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace parvolan::screen {

PictureScaler::~PictureScaler() {
    sws_freeContext(m_context);
}

bool PictureScaler::scale(const uchar* pixels, int stride, PictureSize from, PictureSize to, Picture& into) {
    if (!m_context || from != m_from || to != m_to) {
        sws_freeContext(m_context);
        // Same size: a plain colour conversion; smaller: bilinear, which keeps text legible at
        // a fraction of the cost of the finer filters.
        const int filter = from == to ? SWS_POINT : SWS_BILINEAR;
        m_context = sws_getContext(from.width, from.height, AV_PIX_FMT_BGR0, to.width, to.height, AV_PIX_FMT_YUV420P,
                                   filter, nullptr, nullptr, nullptr);
        // Recorded even when the context could not be made: the null m_context alone makes the
        // next call try again.
        m_from = from;
        m_to = to;
    }
    if (!m_context)
        return false;
    into.size = to;
    if (into.planes.size() != Picture::bytesFor(to))
        into.planes.resize(Picture::bytesFor(to));
    auto* out = reinterpret_cast<uint8_t*>(into.planes.data());
    // The three planes lie back to back in one buffer: Y, then U, then V.
    uint8_t* planes[3] = {out, out + into.lumaBytes(), out + into.lumaBytes() + into.chromaBytes()};
    const int strides[3] = {to.width, into.chromaWidth(), into.chromaWidth()};
    const uint8_t* source[1] = {pixels};
    const int sourceStride[1] = {stride};
    return sws_scale(m_context, source, sourceStride, 0, from.height, planes, strides) == to.height;
}

} // namespace parvolan::screen
