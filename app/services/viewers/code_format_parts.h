#pragma once

// The formatters behind CodeFormat, shared between its two source files.

#include <QString>
#include <QStringView>

#include <optional>

namespace parvolan::code_format {

enum class Dialect { css, scss, js };

// Style sheets and scripts. `baseIndent` goes before every output line (bodies inside HTML).
std::optional<QString> formatCode(const QString& text, Dialect dialect, bool partial, const QString& baseIndent = {});
std::optional<QString> formatJson(const QString& text, bool partial);
std::optional<QString> formatXml(const QString& text);
std::optional<QString> formatHtml(const QString& text, bool partial);
bool looksLikeHtml(const QString& text);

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
