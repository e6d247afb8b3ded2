#pragma once

// The formatters behind CodeFormat, shared between its two source files.

#include <QString>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace parvolan::code_format {

enum class Dialect { css, scss, js };

// Style sheets and scripts. `baseIndent` goes before every output line (bodies inside HTML).
std::optional<QString> formatCode(const QString& text, Dialect dialect, bool partial, const QString& baseIndent = {});
std::optional<QString> formatJson(const QString& text, bool partial);
std::optional<QString> formatXml(const QString& text);
std::optional<QString> formatHtml(const QString& text, bool partial);
bool looksLikeHtml(const QString& text);

// Thrown by a formatter whose text would grow past `formattedLimit`; the text is then left as it
// is, like any other text the formatters cannot be sure of.
struct FormattedTooLong {};

// The most a formatted text may hold for an input of `size` characters. Formatting adds each
// line's indentation, which grows with the square of the nesting: brackets nested deep and
// repeated would turn a file of megabytes into gigabytes. Real files grow a few times at most.
inline qsizetype formattedLimit(qsizetype size) {
    return std::max<qsizetype>(8 * size, 1024 * 1024);
}

// Starts a line's indentation: `base`, then two spaces per level, unless that would take `out`
// past `limit`.
inline void addIndent(QString& out, int levels, qsizetype limit, QStringView base = {}) {
    if (out.size() + base.size() + 2 * qsizetype(std::max(levels, 0)) > limit)
        throw FormattedTooLong{};
    out += base;
    for (int level = 0; level < levels; ++level)
        out += QLatin1StringView("  ");
}

inline bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

// Trimmed of the whitespace above only: other spaces (no-break space) are content.
inline QStringView trimmedView(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

inline bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

} // namespace parvolan::code_format
