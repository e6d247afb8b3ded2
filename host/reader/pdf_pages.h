#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace parvolan {

// The text of a PDF's pages, read with poppler. A document may hold any number of pages and
// objects, so reading stops at a page count and at a time limit, whichever comes first.
class PdfPages {
public:
    // Recognition draws a scanned page to fit this box: about 200 dots per inch on a letter page.
    static constexpr QSize kScanBox{1700, 2200};
    static constexpr int kMaxScannedPages = 20;
    // A page can carry any amount of text; the index keeps only the first pieces of each, so
    // a page's text is cut here and the document's stops growing at the second bound.
    static constexpr qsizetype kMaxPageText = 1'048'576;
    static constexpr qsizetype kMaxText = 8 * kMaxPageText;

    using Recognise = std::function<QString(const QImage& page)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Limits {
        int pages = 400;
        std::chrono::milliseconds textTime = std::chrono::seconds(30);
        std::chrono::milliseconds scanTime = std::chrono::seconds(120);
    };

    // Each page's text in order, at most `limits.pages` of them; when none holds any text (a
    // scan), the recognised text of the first pages instead. None when the file does not open
    // as a PDF or is locked by a password.
    static std::optional<QStringList> read(const QString& path, const Limits& limits, const Recognise& recognise,
                                           const Clock& clock = std::chrono::steady_clock::now);
};

} // namespace parvolan
