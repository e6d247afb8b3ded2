#include "app/presentation/viewers/velk_pdf_images.h"

#include "app/presentation/viewers/velk_pdf_document.h"

#include <QMutex>
#include <QPainter>
#include <QPdfDocument>
#include <QQuickTextureFactory>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace parvolan {

namespace {

// The documents drawn last, newest first. A document is used by one drawing at a time.
struct OpenDocument {
    QString path;
    std::shared_ptr<QPdfDocument> document;
    std::shared_ptr<QMutex> busy;
};

QMutex g_openLock;
QList<OpenDocument>& openDocuments() {
    // Never destroyed at exit: Qt's PDF library takes down its own state before the program's
    // statics go, and a document closed after that aborts the process. The provider closes the
    // documents while the library still stands.
    static auto* const documents = new QList<OpenDocument>;
    return *documents;
}

OpenDocument documentFor(const QString& path) {
    QMutexLocker locker(&g_openLock);
    QList<OpenDocument>& documents = openDocuments();
    for (qsizetype i = 0; i < documents.size(); ++i) {
        if (documents.at(i).path == path) {
            documents.move(i, 0);
            return documents.first();
        }
    }
    OpenDocument opened{path, std::make_shared<QPdfDocument>(), std::make_shared<QMutex>()};
    if (opened.document->load(path) != QPdfDocument::Error::None)
        return {};
    documents.prepend(opened);
    while (documents.size() > 3)
        documents.removeLast();
    return opened;
}

class PdfPageResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    QString errorString() const override { return m_error; }
    void cancel() override { m_cancelled = true; }

    void run(const QString& path, int index, int width) {
        if (!m_cancelled) {
            m_image = VelkPdfImages::render(path, index, width);
            if (m_image.isNull())
                m_error = QStringLiteral("Cannot draw page %1").arg(index + 1);
        }
        emit finished();
    }

private:
    std::atomic_bool m_cancelled{false};
    QImage m_image;
    QString m_error;
};

} // namespace

VelkPdfImages::VelkPdfImages() { m_pool.setMaxThreadCount(2); }

VelkPdfImages::~VelkPdfImages() {
    m_pool.clear();
    m_pool.waitForDone();
    QMutexLocker locker(&g_openLock);
    openDocuments().clear();
}

QQuickImageResponse* VelkPdfImages::requestImageResponse(const QString& id, const QSize&) {
    auto* response = new PdfPageResponse;
    QString path;
    int index = -1;
    int width = 0;
    if (!VelkPdfDocument::parsePageId(id, &path, &index, &width))
        path.clear();
    m_pool.start([response, path, index, width, trim = &m_heapTrim] {
        response->run(path, index, width);
        trim->workEnded();
    });
    return response;
}

QImage VelkPdfImages::render(const QString& path, int index, int width) {
    if (path.isEmpty() || index < 0 || width <= 0)
        return {};
    const OpenDocument open = documentFor(path);
    if (!open.document)
        return {};
    QMutexLocker locker(open.busy.get());
    if (index >= open.document->pageCount())
        return {};
    const QSizeF points = open.document->pagePointSize(index);
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    const int w = std::clamp(width, 1, kMaxWidth);
    const int h = std::clamp(int(points.height() * w / points.width()), 1, kMaxWidth * 4);
    const QImage drawn = open.document->render(index, QSize(w, h));
    if (drawn.isNull())
        return {};
    // Pages without a background of their own are drawn on white, as on paper.
    QImage page(drawn.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, drawn);
    return page;
}

} // namespace parvolan
