#pragma once

#include "app/core/memory/quiet_heap_trim.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace parvolan {

// Decodes the image page's full pictures off the interface thread: within a square of the
// asked side, turned upright as the file says, never enlarged, and within the image reader's
// allocation limit, so a picture of huge dimensions fails instead of exhausting memory. Once
// decoding has been quiet for a moment the heap is trimmed: each photo leaves megabytes of freed
// blocks in its decoding thread's arena, which the allocator would otherwise keep for good.
class VelkPictureImages : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kProvider = "velkpicture";

    VelkPictureImages();
    ~VelkPictureImages() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    static QString url(const QString& path, int side);
    // A null image when the file cannot be decoded.
    static QImage decode(const QString& path, int side);

private:
    QuietHeapTrim m_heapTrim;
    QThreadPool m_pool;
};

} // namespace parvolan
