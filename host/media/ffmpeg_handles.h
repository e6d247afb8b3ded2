#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QFile>
#include <QString>

#include <memory>

namespace parvolan::media {

// Owners of the FFmpeg objects the host's readers open, so every early return frees them.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;

// Opens a file of this computer and nothing else. A path is outside input: as a bare name
// FFmpeg would take "concat:…", "http://…" or a playlist's entries as places to read, so the
// path goes in as a "file:" address and only the file protocol may be used, also by what the
// file itself names. `context` may hold a context made beforehand (for its interrupt callback).
inline int openLocalInput(AVFormatContext** context, const QString& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray address = QByteArrayLiteral("file:") + QFile::encodeName(path);
    const int status = avformat_open_input(context, address.constData(), nullptr, &options);
    av_dict_free(&options);
    return status;
}

// A media file opened and its streams probed; nothing when FFmpeg cannot read it.
inline FormatHandle openMediaFile(const QString& path) {
    AVFormatContext* raw = nullptr;
    if (openLocalInput(&raw, path) < 0)
        return nullptr;
    FormatHandle format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    return format;
}

// The index of the file's first sound stream, -1 when it has none.
inline int firstAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    }
    return -1;
}

} // namespace parvolan::media
