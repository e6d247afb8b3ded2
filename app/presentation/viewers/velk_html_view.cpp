/*
 * Shows an HTML page in a painted item with Qt's text engine. A change of text or folder starts a
 * load: a worker gathers the pictures and style sheets the page names inside its folder, then a
 * new document is built from them, laid out to the item's width and painted. Addresses the
 * document asks for without having them are noted as refused. Tickets let only the newest load
 * replace the document.
 */
#include "app/presentation/viewers/velk_html_view.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

namespace parvolan {

namespace {

// A document that answers its resources only from what was gathered for it: the text engine
// then reads no file and reaches no address by itself.
class SandboxedDocument : public QTextDocument {
public:
    // `refused` is borrowed, so the list must outlive the document, which may add to it whenever
    // it asks for a resource.
    SandboxedDocument(QHash<QString, QByteArray> resources, QStringList* refused)
        : m_resources(std::move(resources))
        , m_refused(refused) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override {
        const QString address = name.toString();
        // The lookup goes by the address as text, which is why `gather` files its entries under
        // the address as written in the page and not under the path.
        const auto found = m_resources.constFind(address);
        if (found == m_resources.constEnd() || (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)) {
            // The engine may ask for the same address again; it is noted once.
            if (!m_refused->contains(address))
                m_refused->append(address);
            return {};
        }
        if (type == QTextDocument::StyleSheetResource)
            return QString::fromUtf8(*found);
        QImage image;
        image.loadFromData(*found);
        // Bytes that are no picture give an empty answer but are not noted as refused, since the
        // file itself was found.
        return image.isNull() ? QVariant() : QVariant(image);
    }

private:
    QHash<QString, QByteArray> m_resources;
    QStringList* m_refused;
};

// Judges by the last suffix in any case, so PHOTO.JPG passes. `gather` hands in the path with
// links resolved: a link called a.png that leads to notes.txt is turned away.
bool isPictureOrStyle(const QString& path) {
    static const QStringList allowed = {QStringLiteral("css"), QStringLiteral("png"), QStringLiteral("jpg"),
                                        QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("webp"),
                                        QStringLiteral("bmp"), QStringLiteral("svg")};
    return allowed.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

VelkHtmlView::VelkHtmlView(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

VelkHtmlView::~VelkHtmlView() = default;

void VelkHtmlView::setHtml(const QString& html) {
    if (m_html == html)
        return;
    m_html = html;
    emit htmlChanged();
    reload();
}

void VelkHtmlView::setFolder(const QString& folder) {
    if (m_folder == folder)
        return;
    m_folder = folder;
    emit folderChanged();
    reload();
}

QString VelkHtmlView::plainText() const { return m_document ? m_document->toPlainText() : QString(); }

// Turns an address from the page into a real path inside `folder`, or nothing. With the folder
// /a/b, img/x.png is tried as /a/b/img/x.png, while an https address ends at its scheme.
std::optional<QString> VelkHtmlView::contained(const QString& address, const QString& folder) {
    if (folder.isEmpty() || address.isEmpty())
        return std::nullopt;
    const QUrl url(address);
    QString path;
    if (url.scheme().isEmpty())
        path = url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else
        return std::nullopt;
    if (path.isEmpty())
        return std::nullopt;
    const QString root = paths::normalisedAbsolute(folder);
    const QString joined = paths::normalisedAbsolute(QFileInfo(path).isAbsolute() ? path : root + QLatin1Char('/') + path);
    if (!paths::isWithin(joined, root, paths::Root::excluded))
        return std::nullopt;
    // Links on the way must not lead out of the folder either.
    const std::optional<QString> real = paths::realPath(joined);
    // The folder is resolved as well; if it is itself reached through a link, the real path of a
    // file in it would otherwise not lie under it.
    const std::optional<QString> realRoot = paths::realPath(root);
    if (!real || !realRoot || !paths::isWithin(*real, *realRoot, paths::Root::excluded))
        return std::nullopt;
    // The resolved path is returned, so the caller opens what was checked here.
    return *real;
}

// Runs in a worker and touches no view state. It finds quoted src and href values only, and links
// to other pages match too until the suffix check drops them. The limit on the count applies to
// files stored, not to addresses seen.
QHash<QString, QByteArray> VelkHtmlView::gather(const QString& html, const QString& folder) {
    QHash<QString, QByteArray> found;
    static const QRegularExpression addresses(QStringLiteral("(?:src|href)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
                                              QRegularExpression::CaseInsensitiveOption);
    auto matches = addresses.globalMatch(html);
    while (matches.hasNext() && found.size() < kMaxResources) {
        const QRegularExpressionMatch match = matches.next();
        // The first group is null when the value stood in single quotes; the second holds it then.
        const QString address = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
        if (found.contains(address))
            continue;
        const std::optional<QString> path = contained(address, folder);
        if (!path || !isPictureOrStyle(*path))
            continue;
        QFile file(*path);
        // The size is checked before reading, so a file over the limit is skipped whole, not cut.
        if (!QFileInfo(*path).isFile() || file.size() > kMaxResourceBytes || !file.open(QIODevice::ReadOnly))
            continue;
        found.insert(address, file.readAll());
    }
    return found;
}

void VelkHtmlView::showFile(const QString& path) {
    startDetached(readPage(this, path), QStringLiteral("VelkHtmlView"));
}

Task<void> VelkHtmlView::readPage(QPointer<VelkHtmlView> self, QString path) {
    auto work = [path] {
        QFile file(path);
        // A page longer than the limit is cut there. An unreadable file and an empty one both give
        // no bytes, and the view then keeps what it shows.
        return file.open(QIODevice::ReadOnly) ? file.read(kMaxResourceBytes) : QByteArray();
    };
    const QByteArray bytes = co_await inWorker(std::move(work));
    if (!self || bytes.isEmpty())
        co_return;
    // Each setter that changes something starts a load. The second load outdates the first, so the
    // new text is not left with the old folder's resources.
    self->setFolder(paths::parentOf(path));
    self->setHtml(QString::fromUtf8(bytes));
}

void VelkHtmlView::reload() {
    const int ticket = ++m_ticket;
    startDetached(load(this, ticket, m_html, m_folder), QStringLiteral("VelkHtmlView"));
}

Task<void> VelkHtmlView::load(QPointer<VelkHtmlView> self, int ticket, QString html, QString folder) {
    auto work = [html, folder] { return gather(html, folder); };
    QHash<QString, QByteArray> resources = co_await inWorker(std::move(work));
    // A newer reload has raised the ticket by now if the text or folder changed during the
    // gathering.
    if (!self || self->m_ticket != ticket)
        co_return;
    // Cleared before `setHtml`, as the new document may note refusals while it takes in the page.
    self->m_refused.clear();
    auto document = std::make_unique<SandboxedDocument>(std::move(resources), &self->m_refused);
    document->setDocumentMargin(16);
    document->setHtml(html);
    self->m_document = std::move(document);
    ++self->m_loads;
    self->relayout();
}

void VelkHtmlView::relayout() {
    if (!m_document)
        return;
    // An item not yet sized has width 0. At least 1 is passed, because a negative text width would
    // tell QTextDocument not to wrap at all.
    m_document->setTextWidth(std::max(1.0, width()));
    m_contentHeight = m_document->size().height();
    emit layoutChanged();
    update();
}

void VelkHtmlView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Wrapping depends on the width alone. Ignoring the height also keeps an item whose height
    // follows the content from laying out again for its own result.
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void VelkHtmlView::paint(QPainter* painter) {
    // The ground is white even before a document is there, and for pages that set no background.
    painter->fillRect(boundingRect(), Qt::white);
    if (m_document)
        m_document->drawContents(painter, boundingRect());
}

QString VelkHtmlView::linkAt(double x, double y) const {
    // The document is drawn from the item's origin, so item coordinates serve as document
    // coordinates.
    return m_document ? m_document->documentLayout()->anchorAt(QPointF(x, y)) : QString();
}

// Only sorts the link and opens nothing. With the folder /a/b, c/d.html#top gives "inside" with
// /a/b/c/d.html, the fragment dropped; a mailto link gives "none".
QVariantMap VelkHtmlView::follow(const QString& link) const {
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return {{QStringLiteral("kind"), QStringLiteral("web")}, {QStringLiteral("target"), url.toString()}};
    if (scheme.isEmpty() || scheme == QLatin1String("file")) {
        const QString path = url.scheme().isEmpty() ? url.path() : url.toLocalFile();
        const QString root = paths::normalisedAbsolute(m_folder);
        const QString joined = paths::normalisedAbsolute(QFileInfo(path).isAbsolute() ? path : root + QLatin1Char('/') + path);
        const QString suffix = QFileInfo(joined).suffix().toLower();
        if (paths::isWithin(joined, root, paths::Root::excluded) &&
            (suffix == QLatin1String("html") || suffix == QLatin1String("htm")))
            return {{QStringLiteral("kind"), QStringLiteral("inside")}, {QStringLiteral("target"), joined}};
    }
    return {{QStringLiteral("kind"), QStringLiteral("none")}};
}

} // namespace parvolan
