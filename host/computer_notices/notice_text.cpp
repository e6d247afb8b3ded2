#include "host/computer_notices/notice_text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace parvolan {

namespace {

// The markup a notification body may carry is a few tags and the XML entities; anything in
// angle brackets is a tag to the desktop, so it is none of the text.
QString withoutMarkup(QString text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    text.remove(tag);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // Last, so that "&amp;lt;" stays "&lt;".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QString withoutControls(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() != QChar::Other_Control)
            kept.append(c);
    }
    return kept;
}

QString firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++count == limit)
            return text.left(at);
    }
    return text;
}

} // namespace

QString noticePlainText(const QString& text, int limit, bool markup) {
    const QString plain = withoutControls(markup ? withoutMarkup(text) : text).trimmed();
    return firstGraphemes(plain, limit).trimmed();
}

} // namespace parvolan
