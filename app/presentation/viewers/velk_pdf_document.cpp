/*
 * Reads the page sizes of a PDF for a QML view and builds and parses the addresses of its page
 * images. Opening waits for a path, the active flag and the completed QML component, in whatever
 * order they arrive; start() then runs load() once, which calls read() in a worker and publishes
 * the sizes and the state under one signal. pageUrl() and parsePageId() mirror each other, so
 * their formats must change together.
 */
#include "app/presentation/viewers/velk_pdf_document.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/viewers/velk_pdf_images.h"

#include <QPdfDocument>
#include <QQmlEngine>

#include <cmath>
#include <stdexcept>

namespace parvolan {

VelkPdfDocument::VelkPdfDocument(QObject* parent)
    : QObject(parent) {}

void VelkPdfDocument::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    start();
}

void VelkPdfDocument::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    start();
}

void VelkPdfDocument::componentComplete() {
    // The provider is shared by all documents of an engine, which takes ownership of it, so it is
    // added only when absent. This comes before start() so that page addresses resolve once the
    // state is ready.
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(VelkPdfImages::kProvider)))
        engine->addImageProvider(QLatin1String(VelkPdfImages::kProvider), new VelkPdfImages);
    m_complete = true;
    start();
}

double VelkPdfDocument::aspect(int index) const {
    // Also the answer before loading ends and after a failure, when the list is empty: about
    // 0.707.
    if (index < 0 || index >= m_facts.pages.size())
        return 1 / std::sqrt(2.0);
    const QSizeF size = m_facts.pages.at(index);
    // The division is sound because read() refuses any page whose height is not above zero.
    return size.width() / size.height();
}

QString VelkPdfDocument::pageUrl(const QString& path, int index, int width) {
    // The path travels as hex: any byte of a file name survives the trip through a URL.
    return QStringLiteral("image://%1/%2/%3/%4")
        .arg(QLatin1String(VelkPdfImages::kProvider), QString::number(width), QString::number(index),
             QString::fromLatin1(path.toUtf8().toHex()));
}

bool VelkPdfDocument::parsePageId(const QString& id, QString* path, int* index, int* width) {
    // Hex holds no slash, so a well-formed id splits into exactly three parts. Negative numbers
    // pass here; VelkPdfImages::render() turns them down.
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return false;
    bool widthOk = false;
    bool indexOk = false;
    *width = parts.at(0).toInt(&widthOk);
    *index = parts.at(1).toInt(&indexOk);
    *path = QString::fromUtf8(QByteArray::fromHex(parts.at(2).toLatin1()));
    return widthOk && indexOk && !path->isEmpty();
}

VelkPdfDocument::Facts VelkPdfDocument::read(const QString& path) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        throw std::runtime_error("the PDF cannot be opened");
    Facts facts;
    const int count = document.pageCount();
    for (int i = 0; i < count; ++i) {
        const QSizeF size = document.pagePointSize(i);
        // Written as a negated "greater than zero" so that NaN, which fails every comparison, is
        // refused too. One such page fails the whole document.
        if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
            throw std::runtime_error("a page of the PDF has no size");
        facts.pages.append(size);
    }
    if (facts.pages.isEmpty())
        throw std::runtime_error("the PDF has no pages");
    return facts;
}

void VelkPdfDocument::start() {
    // Called from each place that can meet the last condition; m_started keeps later calls from
    // loading again.
    if (m_started || !m_active || !m_complete || m_path.isEmpty())
        return;
    m_started = true;
    m_state = QStringLiteral("loading");
    emit stateChanged();
    startDetached(load(this, m_path), QStringLiteral("VelkPdfDocument"));
}

Task<void> VelkPdfDocument::load(QPointer<VelkPdfDocument> self, QString path) {
    Facts facts;
    bool failed = false;
    try {
        auto work = [path] { return read(path); };
        facts = co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A PDF could not be read: ") + QString::fromUtf8(e.what()),
                             QStringLiteral("VelkPdfDocument"));
        // The facts stay empty on this path, so pageCount() is 0 in the "failed" state.
        failed = true;
    }
    if (!self)
        co_return;
    self->m_facts = std::move(facts);
    self->m_state = failed ? QStringLiteral("failed") : QStringLiteral("ready");
    emit self->stateChanged();
}

} // namespace parvolan
