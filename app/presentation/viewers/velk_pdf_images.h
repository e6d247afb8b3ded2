#pragma once

#include "app/core/memory/quiet_heap_trim.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace parvolan {

// Draws PDF pages for the PDF page's image sources in a pool of its own, keeping the last few
// opened documents so that scrolling through one does not open it again for every page. Once
// drawing has been quiet for a moment the heap is trimmed, as after the picture decodes.
class VelkPdfImages : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kProvider = "velkpdf";
    // The widest page drawn, so a deep zoom cannot ask for an enormous picture.
    static constexpr int kMaxWidth = 4096;

    VelkPdfImages();
    ~VelkPdfImages() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // Page `index` of the file drawn `width` pixels wide on white; null when it cannot be drawn.
    static QImage render(const QString& path, int index, int width);

private:
    QuietHeapTrim m_heapTrim;
    QThreadPool m_pool;
};

} // namespace parvolan
