/*
 * Picks a formatter by language id and guards its result, so a caller gets either a complete
 * laid-out text or none. The formatters see text with line feeds only: format turns CRLF into LF
 * before dispatch and restores it afterwards, along with the final line end. pretty builds on
 * format, and looksMinified is a separate test that neither of them applies.
 */
#include "app/services/viewers/code_format.h"

#include "app/core/log/logging_service.h"
#include "app/services/viewers/code_format_parts.h"

namespace parvolan {

namespace {

using namespace code_format;

std::optional<QString> dispatch(const QString& text, const QString& language, bool partial) {
    if (language == QLatin1StringView("json"))
        return formatJson(text, partial);
    if (language == QLatin1StringView("html"))
        return formatHtml(text, partial);
    if (language == QLatin1StringView("xml")) {
        // HTML is tested first. formatXml takes no partial flag, so text it declines, cut text
        // included, gets a second try as HTML.
        if (looksLikeHtml(text))
            return formatHtml(text, partial);
        if (auto xml = formatXml(text))
            return xml;
        return formatHtml(text, partial);
    }
    if (language == QLatin1StringView("css"))
        return formatCode(text, Dialect::css, partial);
    if (language == QLatin1StringView("scss") || language == QLatin1StringView("less"))
        return formatCode(text, Dialect::scss, partial);
    if (language == QLatin1StringView("javascript") || language == QLatin1StringView("typescript"))
        return formatCode(text, Dialect::js, partial);
    return std::nullopt;
}

} // namespace

std::optional<QString> CodeFormat::format(const QString& text, const QString& language, bool partial) {
    // FormattedTooLong does not derive from std::exception; without a handler of its own it would
    // reach the catch-all and be logged as an unknown error.
    try {
        // Line endings are one kind throughout or the text is left alone: a formatter that
        // rewrote a file with mixed endings would change lines it did not mean to touch.
        const bool crlf = text.contains(QLatin1StringView("\r\n"));
        QString input = text;
        if (crlf) {
            const qsizetype pairs = text.count(QLatin1StringView("\r\n"));
            input.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
            // Each pair has become one feed, so a higher count means lone feeds were there too:
            // "a\r\nb\nc" has 1 pair but 2 feeds.
            if (input.count(QLatin1Char('\n')) != pairs)
                return std::nullopt;
        }
        if (input.contains(QLatin1Char('\r')))
            return std::nullopt;
        std::optional<QString> result = dispatch(input, language, partial);
        if (!result)
            return std::nullopt;
        // Trailing whitespace is reduced to at most one feed, kept only if the input ended with
        // one. This precedes the CRLF step so that the last feed is converted too.
        qsizetype end = result->size();
        while (end > 0 && isSpace(result->at(end - 1)))
            --end;
        result->truncate(end);
        if (input.endsWith(QLatin1Char('\n')))
            *result += QLatin1Char('\n');
        if (crlf)
            result->replace(QLatin1Char('\n'), QLatin1StringView("\r\n"));
        return result;
    } catch (const code_format::FormattedTooLong&) {
        // Nested so deep that its indentation alone would be too much to hold: left as it is.
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not format %1 text").arg(language), QStringLiteral("CodeFormat"), e);
    } catch (...) {
        LoggingService::warning(QStringLiteral("Could not format %1 text: unknown error").arg(language),
                                QStringLiteral("CodeFormat"));
    }
    return std::nullopt;
}

std::optional<QString> CodeFormat::pretty(const QString& text, const QString& language, bool partial) {
    std::optional<QString> result = format(text, language, partial);
    if (!result || *result == text)
        return std::nullopt;
    return result;
}

bool CodeFormat::looksMinified(const QString& text) {
    if (text.isEmpty())
        return false;
    qsizetype longest = 0;
    qsizetype feeds = 0;
    qsizetype lineStart = 0;
    // Runs one step past the end so that a last line without a feed is measured as well.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == QLatin1Char('\n')) {
            longest = std::max(longest, i - lineStart);
            lineStart = i + 1;
            if (i < text.size())
                ++feeds;
        }
    }
    // 900 characters with 2 feeds average 300 a line, so they count although no line passes 1000.
    return longest > 1000 || double(text.size()) / double(1 + feeds) > 200.0;
}

} // namespace parvolan
