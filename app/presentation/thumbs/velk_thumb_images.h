#pragma once

#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace parvolan {

// Decodes pictures for thumbnails off the interface thread, each no larger than its tile needs:
// within `px` wide and 2 × `px` high, never enlarged, turned upright as the file says. A decode
// that nobody wants any more is dropped before it starts.
class VelkThumbImages : public QQuickAsyncImageProvider {
public:
    VelkThumbImages();
    ~VelkThumbImages() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The decode itself, for tests and the bench: a null image when the file cannot be read.
    static QImage decode(const QString& path, int px);

private:
    QThreadPool m_pool;
};

} // namespace parvolan
