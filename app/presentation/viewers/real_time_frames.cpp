#include "app/presentation/viewers/real_time_frames.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace parvolan {

namespace {

[[noreturn]] void refuseFrames(const QString& message) { throw std::runtime_error(message.toStdString()); }

} // namespace

RealTimeFrames::RealTimeFrames(const QString& path)
    : m_path(path)
    , m_file(path) {}

std::unique_ptr<RealTimeFrames> RealTimeFrames::open(const QString& path, int maxWidth, int maxHeight) {
    std::unique_ptr<RealTimeFrames> frames(new RealTimeFrames(path));
    if (!frames->m_file.open(QIODevice::ReadOnly))
        refuseFrames(path + QStringLiteral(" cannot be read."));
    if (frames->m_file.size() == 0)
        refuseFrames(path + QStringLiteral(" is empty and cannot be loaded as an image."));
    frames->rewind();
    frames->m_frameCount = std::max(1, frames->m_reader->imageCount());
    frames->m_repetitions = frames->m_reader->loopCount();
    // Counting may have read ahead; decoding starts from the first byte.
    frames->rewind();
    QImageReader& reader = *frames->m_reader;
    // The size the reader announces may be its first frame's rather than the picture's (a GIF's
    // first frame can cover only part of its screen); the first decoded frame tells the truth.
    QImage first;
    if (!reader.read(&first) || first.isNull())
        refuseFrames(path + QStringLiteral(" is not a picture that can be decoded."));
    frames->m_target = targetSize(first.size(), maxWidth, maxHeight);
    frames->m_first = Frame{frames->fitted(first), frameDuration(reader.nextImageDelay())};
    frames->m_index = 1;
    return frames;
}

QSize RealTimeFrames::targetSize(QSize picture, int maxWidth, int maxHeight) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return {1, 1};
    const double scale = std::min({1.0, double(std::max(1, maxWidth)) / picture.width(),
                                   double(std::max(1, maxHeight)) / picture.height()});
    return {std::max(1, int(std::floor(picture.width() * scale))), std::max(1, int(std::floor(picture.height() * scale)))};
}

void RealTimeFrames::rewind() {
    // Readers of animations cannot seek back; a fresh reader over the same bytes starts again.
    m_reader.reset();
    m_file.seek(0);
    m_reader = std::make_unique<QImageReader>(&m_file);
    m_index = 0;
}

QImage RealTimeFrames::fitted(const QImage& frame) const {
    // Readers of animations decode onto a canvas of the picture's own size whatever size is
    // asked, so frames are brought to the bound here; the canvas is the reader's anyway.
    return frame.size() == m_target ? frame : frame.scaled(m_target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

RealTimeFrames::Frame RealTimeFrames::next() {
    if (m_first) {
        Frame frame = std::move(*m_first);
        m_first.reset();
        return frame;
    }
    if (m_index >= m_frameCount)
        rewind();
    QImage image;
    if (!m_reader->read(&image) || image.isNull())
        refuseFrames(m_path + QStringLiteral(": frame %1 cannot be decoded (%2).").arg(m_index + 1).arg(m_reader->errorString()));
    ++m_index;
    return Frame{fitted(image), frameDuration(m_reader->nextImageDelay())};
}

} // namespace parvolan
