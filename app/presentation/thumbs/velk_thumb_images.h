#pragma once

#include "app/core/memory/quiet_heap_trim.h"

#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace parvolan {

// Decodes pictures for thumbnails off the interface thread, each no larger than its tile needs:
// within `px` wide and 2 × `px` high, never enlarged, turned upright as the file says. A decode
// that nobody wants any more is dropped before it starts. Once decoding has been quiet for a
// moment the heap is trimmed: a screen of thumbnails leaves megabytes of freed blocks in the
// decoding threads' arenas, which the allocator would otherwise keep for good.
class VelkThumbImages : public QQuickAsyncImageProvider {
public:
    VelkThumbImages();
    ~VelkThumbImages() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The decode itself, for tests and the bench: a null image when the file cannot be read.
    static QImage decode(const QString& path, int px);

private:
    QuietHeapTrim m_heapTrim;
    QThreadPool m_pool;
};

} // namespace parvolan
