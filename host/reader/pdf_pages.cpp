#include "host/reader/pdf_pages.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace parvolan {

namespace {

// Poppler reports every fault of a damaged file on stderr; a damaged file is an ordinary input
// here and gives what could be read, so its complaints are dropped.
void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Typeset text keeps its ligatures ("ﬁ", "ﬂ") as single characters, and a search for "figures"
// would never find "ﬁgures": they are spelt out as the letters they join.
QString spelledOut(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0xFB00 && c <= 0xFB06) {
            const QString letters = QString(QChar(c)).normalized(QString::NormalizationForm_KC);
            text.replace(i, 1, letters);
            i += letters.size() - 1;
        }
    }
    return text;
}

QString pageText(const poppler::page& page) {
    const poppler::byte_array utf8 = page.text().to_utf8();
    return spelledOut(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

QImage drawForRecognition(const poppler::page& page) {
    const poppler::rectf box = page.page_rect(poppler::media_box);
    if (!(box.width() > 0 && box.height() > 0))
        return {};
    // Fitted to the box whatever the page's own size, so a page of absurd dimensions costs no more.
    const double scale = std::min(PdfPages::kScanBox.width() / box.width(), PdfPages::kScanBox.height() / box.height());
    const double dpi = std::clamp(72.0 * scale, 1.0, 1200.0);
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const poppler::image image = renderer.render_page(&page, dpi, dpi);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8)
        return {};
    const QImage view(reinterpret_cast<const uchar*>(image.const_data()), image.width(), image.height(),
                      image.bytes_per_row(), QImage::Format_Grayscale8);
    return view.copy();
}

} // namespace

std::optional<QStringList> PdfPages::read(const QString& path, const Limits& limits, const Recognise& recognise,
                                          const Clock& clock) {
    quietPoppler();
    const QByteArray local = QFile::encodeName(path);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(local.toStdString()));
    if (!document || document->is_locked())
        return std::nullopt;
    const int count = std::min(std::max(limits.pages, 0), document->pages());
    QStringList texts;
    bool anyText = false;
    qsizetype total = 0;
    const auto textEnds = clock() + limits.textTime;
    for (int i = 0; i < count && clock() < textEnds && total < PdfPages::kMaxText; ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        texts.append(page ? pageText(*page).left(PdfPages::kMaxPageText) : QString());
        total += texts.last().size();
        anyText = anyText || !texts.last().trimmed().isEmpty();
    }
    if (anyText || !recognise)
        return texts;
    QStringList scanned;
    const auto scanEnds = clock() + limits.scanTime;
    for (int i = 0; i < std::min(count, kMaxScannedPages) && clock() < scanEnds; ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        scanned.append(page ? recognise(drawForRecognition(*page)) : QString());
    }
    return scanned;
}

} // namespace parvolan
