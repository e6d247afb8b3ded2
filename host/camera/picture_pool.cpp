/*
 * Lends out pictures of one size, reusing any whose pixels nobody else shares and making new ones
 * up to a limit; null means none can be had.
 */
#include "host/camera/picture_pool.h"

namespace parvolan::camera {

QImage* PicturePool::take(QSize size) {
    if (size != m_size) {
        // Copies still held elsewhere keep their pixels through QImage's sharing.
        m_pictures.clear();
        m_size = size;
    }
    for (QImage& picture : m_pictures)
        if (picture.isDetached())
            return &picture;
    if (int(m_pictures.size()) >= m_limit)
        return nullptr;
    QImage made(size, m_format);
    if (made.isNull())
        return nullptr;
    m_pictures.push_back(std::move(made));
    return &m_pictures.back();
}

} // namespace parvolan::camera
