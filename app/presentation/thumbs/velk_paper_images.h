#pragma once

#include <QColor>
#include <QQuickAsyncImageProvider>
#include <QSizeF>
#include <QString>
#include "app/core/memory/quiet_heap_trim.h"

#include <QThreadPool>

#include <memory>
#include <optional>

namespace parvolan {

class SharedSnippets;

// How a text file's paper looks apart from its text.
struct PaperLook {
    QColor surface;
    QColor ink;
    qreal radius = 0;
    // The paper's logical size; the picture is drawn at the pixel size the view asks for.
    QSizeF size;
    // Source files are set in the mono face.
    bool code = false;
};

// The paper of a text file drawn once into a picture off the interface thread
// (`image://velkpaper/…`), so a grid that scrolls through many text files shows one image per
// tile instead of laying out lines of text in every frame. The picture is named by the file,
// its modification time and length, so the view's image cache keeps it until the file changes.
// A file with no text to show (empty, binary, unreadable) gives no picture.
class VelkPaperImages : public QQuickAsyncImageProvider {
public:
    static inline const QString kProvider = QStringLiteral("velkpaper");

    explicit VelkPaperImages(std::shared_ptr<SharedSnippets> snippets);
    ~VelkPaperImages() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    struct Request {
        QString path;
        qint64 modifiedMs = 0;
        // The file's length, -1 when not known.
        qint64 bytes = -1;
        PaperLook look;
    };
    static QString source(const Request& request);
    static std::optional<Request> parseId(const QString& id);

    // The paper of a request at `pixels`, its text from the shared snippets or else the file.
    // A null image when there is nothing to show. Touches the disk on a miss.
    QImage make(const Request& request, QSize pixels) const;

    // The page itself: the first lines of `snippet` on a rounded `surface` box `pixels` wide,
    // cut off below the last line (never above twice the corner radius). The blank rest of the page is
    // a plain shape of the item that shows it: a scrolling grid redraws every visible page each
    // frame, and a shape costs far less to draw than a picture of the same size.
    static QImage paint(const QString& snippet, QSize pixels, const PaperLook& look);

private:
    std::shared_ptr<SharedSnippets> m_snippets;
    // The pages' text and drawing leave freed blocks in the pool threads' arenas.
    QuietHeapTrim m_heapTrim;
    QThreadPool m_pool;
};

} // namespace parvolan
