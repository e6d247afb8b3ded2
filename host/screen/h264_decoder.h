#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace parvolan::screen {

// Decodes an H.264 byte stream (start codes before every unit), one access unit at a time, into
// pictures a view can draw. The bytes come from another device: anything that does not decode is
// dropped, and the decoder goes on with the next unit.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool isValid() const { return m_context != nullptr; }
    // The picture this unit completes; nothing when it completes none or does not decode.
    std::optional<QImage> decode(const QByteArray& unit);

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
};

} // namespace parvolan::screen
