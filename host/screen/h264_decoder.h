#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace parvolan::screen {

// Decodes an H.264 byte stream (start codes before every unit), one access unit at a time, into
// pictures a view can draw. The bytes come from another device: anything that does not decode is
// dropped, and the decoder goes on with the next unit. What failed is told (`error`), so that the
// watcher can ask the sender for a key picture instead of showing a frozen one.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool isValid() const { return m_context != nullptr; }
    // The picture this unit completes; nothing when it completes none or does not decode.
    std::optional<QImage> decode(const QByteArray& unit);
    // Why the last unit failed: "decode <status>" (the unit did not decode, or its picture came
    // out damaged; a damaged picture is still given) or "decoder <status>" (no decoder could be
    // opened for the stream's parameter sets). Nothing when it decoded, when it was only
    // parameter sets, and for picture data before any parameter sets: there is nothing to show
    // yet, and the first key picture brings them.
    const std::optional<QString>& error() const { return m_error; }

private:
    std::optional<QImage> picture();
    void fail(const char* what, int status);


    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    // Why the decoder could not be opened (an FFmpeg status); 0 while it is open.
    int m_openStatus = 0;
    // A unit with both parameter sets has come: failures from now on are the stream's.
    bool m_configured = false;
    std::optional<QString> m_error;
};

} // namespace parvolan::screen
