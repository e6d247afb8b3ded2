#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace parvolan::camera {

// Output pictures of one size, recycled: a picture comes back to the pool as soon as nobody
// else holds it (the view has drawn a newer one, the recorder and the virtual camera are done
// with it), so a steady stream allocates nothing. A new size drops the pool.
class PicturePool {
public:
    static constexpr int kLimit = 6;

    explicit PicturePool(QImage::Format format = QImage::Format_RGB32, int limit = kLimit)
        : m_format(format), m_limit(limit) {}

    // A picture of `size` to draw into, owned by the pool until the caller copies it out (which
    // shares it); null when every picture is still held elsewhere.
    QImage* take(QSize size);
    int made() const { return int(m_pictures.size()); }

private:
    QImage::Format m_format;
    int m_limit;
    QSize m_size;
    std::vector<QImage> m_pictures;
};

} // namespace parvolan::camera
