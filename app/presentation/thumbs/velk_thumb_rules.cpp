/*
 * Pure functions for thumbnail sizes and for a text file's snippet; none keeps state, so the same
 * input gives the same result.
 */
#include "app/presentation/thumbs/velk_thumb_rules.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace parvolan::thumbrules {

// For example, 100 at a ratio of 1.5 is 150 pixels or 2.34 steps, rounded up to 3, so 192; an
// infinite or NaN product gives 64.
int thumbPx(double size, double devicePixelRatio) {
    const double pixels = size * devicePixelRatio;
    if (!std::isfinite(pixels) || pixels <= 64)
        return 64;
    const double steps = std::ceil(pixels / 64);
    return int(std::clamp(steps * 64, 64.0, 1024.0));
}

std::optional<double> codeBadgeSize(double side) {
    // A side of 80 gives 20.8; a side of 40 gives 10.4, raised to 16.
    if (!std::isfinite(side) || side < 40)
        return std::nullopt;
    return std::clamp(side * 0.26, 16.0, 28.0);
}

QSize decodeSize(QSize source, int px) {
    if (source.width() <= 0 || source.height() <= 0 || px <= 0)
        return source;
    const QSize box(px, 2 * px);
    if (source.width() <= box.width() && source.height() <= box.height())
        return source;
    // A 4000 × 3000 source at 256 gives 256 × 192; the lower bound of 1 keeps a 10000 × 10 strip,
    // whose height would come to 0, from being empty.
    return source.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

namespace {

// The bytes FF FE 41 00 hold one pair after the two-byte mark, low byte first, and give U+0041.
QString utf16(const QByteArray& head, bool littleEndian) {
    // Whole code units only: a last odd byte is the start of one that was cut off.
    const qsizetype pairs = (head.size() - 2) / 2;
    QString text;
    text.reserve(pairs);
    for (qsizetype i = 0; i < pairs; ++i) {
        const auto low = uchar(head[2 + 2 * i + (littleEndian ? 0 : 1)]);
        const auto high = uchar(head[2 + 2 * i + (littleEndian ? 1 : 0)]);
        text.append(QChar(char16_t(high << 8 | low)));
    }
    return text;
}

bool mostlyControls(const QString& text) {
    if (text.isEmpty())
        return false;
    qsizetype controls = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 32 && u != '\t' && u != '\n' && u != '\r')
            ++controls;
    }
    // More than a fifth: of 10 characters, 2 controls pass and 3 do not.
    return controls * 5 > text.size();
}

} // namespace

std::optional<QString> snippetOf(const QByteArray& head) {
    const bool little = head.startsWith("\xFF\xFE");
    const bool big = head.startsWith("\xFE\xFF");
    QString text;
    if (little || big) {
        text = utf16(head, little);
    } else {
        // Asked only without a mark, because UTF-16 has a zero byte in each plain ASCII character.
        if (head.contains('\0'))
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder.decode(head);
    }
    if (text.contains(QChar(0)) || mostlyControls(text))
        return std::nullopt;
    // The pair goes first; otherwise each "\r\n" would become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\t'), QStringLiteral("  "));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > kSnippetLines)
        lines.resize(kSnippetLines);
    return lines.join(QLatin1Char('\n'));
}

QString snippetKey(const QString& path, qint64 modifiedMs, qint64 bytes) {
    QString key = path + QLatin1Char(':') + QString::number(modifiedMs);
    if (bytes >= 0)
        key += QLatin1Char(':') + QString::number(bytes);
    return key;
}

} // namespace parvolan::thumbrules
