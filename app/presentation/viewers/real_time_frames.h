#pragma once

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

// The frames of an animated picture (GIF, WebP), decoded one at a time at a bounded size instead
// of all up front, so a long or huge animation costs a frame or two of memory. The file stays
// open and is read as frames are decoded (a big file is never held whole); decoding starts over
// from its first byte when the animation loops. Not thread-safe: one caller at a time, which may
// be any thread.
class RealTimeFrames {
public:
    struct Frame {
        QImage image;
        // How long the frame stays on screen.
        int durationMs = 0;
    };

    // Reads `path` and prepares decoding within maxWidth by maxHeight. Throws std::runtime_error
    // when the file is empty, unreadable or not a picture. Touches the disk.
    static std::unique_ptr<RealTimeFrames> open(const QString& path, int maxWidth, int maxHeight);

    // The size frames are decoded at: the picture's own size scaled down, never up, to fit the
    // bound, at least one pixel each way.
    static QSize targetSize(QSize picture, int maxWidth, int maxHeight);
    // Pictures that ask for 10 ms or less get 100 ms a frame, as browsers give them.
    static int frameDuration(int declaredMs) { return declaredMs <= 10 ? 100 : declaredMs; }

    QSize size() const { return m_target; }
    // Frames in one pass of the animation (1 for a still picture).
    int frameCount() const { return m_frameCount; }
    // How many times the animation plays again after its first pass; -1 for endlessly.
    int repetitionCount() const { return m_repetitions; }

    // The next frame, after the last one the first again. Throws std::runtime_error when the
    // frame cannot be decoded.
    Frame next();

private:
    explicit RealTimeFrames(const QString& path);
    void rewind();
    QImage fitted(const QImage& frame) const;

    QString m_path;
    QFile m_file;
    std::unique_ptr<QImageReader> m_reader;
    QSize m_target;
    int m_frameCount = 0;
    int m_repetitions = 0;
    int m_index = 0;
    // The frame decoded while opening, handed out first.
    std::optional<Frame> m_first;
};

} // namespace parvolan
