/*
 * Reads byte ranges out of "Range" and "Content-Range" values. parseRange() peels the value apart
 * step by step and falls back to the whole file for a form it cannot read, while a readable range
 * the file cannot meet becomes Unsatisfiable. parseContentRange() accepts the complete form or
 * nothing.
 */
#include "app/core/http/http_range.h"

#include <QRegularExpression>

#include <algorithm>

namespace parvolan::http {

namespace {

std::optional<qint64> parseNumber(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    // toLongLong() would accept a sign, so "+5" has to be turned away here; it still catches
    // numbers too large for 64 bits.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

RangeRequest parseRange(const QByteArray& header, qint64 size, InvertedRange inverted) {
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes"))
        return {};
    const QByteArray afterUnit = value.mid(5).trimmed();
    if (!afterUnit.startsWith('='))
        return {};
    const QByteArray ranges = afterUnit.mid(1).trimmed();
    if (ranges.contains(','))
        return {}; // several ranges: the whole file answers them
    const qsizetype dash = ranges.indexOf('-');
    if (dash < 0)
        return {};
    const QByteArray from = ranges.left(dash).trimmed();
    const QByteArray to = ranges.mid(dash + 1).trimmed();
    RangeRequest answer;
    answer.kind = RangeRequest::Kind::Partial;
    if (from.isEmpty()) {
        // The last n bytes.
        const auto suffix = parseNumber(to);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return {RangeRequest::Kind::Unsatisfiable, {}};
        // Of 1000 bytes, "bytes=-200" gives 800 to 999; "bytes=-5000" is held at 0 and gives the
        // whole file as a partial answer.
        answer.range = {std::max<qint64>(0, size - *suffix), size - 1};
        return answer;
    }
    const auto first = parseNumber(from);
    if (!first)
        return {};
    std::optional<qint64> last = to.isEmpty() ? std::optional<qint64>(size - 1) : parseNumber(to);
    if (!last)
        return {};
    // Only a written end can be inverted. "bytes=1000-" of 1000 bytes also has its last (999)
    // below its first, but it starts past the end and stays unsatisfiable in both modes.
    if (!to.isEmpty() && *last < *first && inverted == InvertedRange::whole)
        return {};
    if (*first >= size || *last < *first)
        return {RangeRequest::Kind::Unsatisfiable, {}};
    // An end past the file is cut: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    answer.range = {*first, std::min(*last, size - 1)};
    return answer;
}

std::optional<ContentRange> parseContentRange(const std::optional<QByteArray>& header) {
    static const QRegularExpression form(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+)\s*$)"));
    const QRegularExpressionMatch match = form.match(header ? QString::fromLatin1(*header) : QString());
    if (!match.hasMatch())
        return std::nullopt;
    bool firstOk = false;
    bool lastOk = false;
    bool totalOk = false;
    const ContentRange range{match.captured(1).toLongLong(&firstOk), match.captured(2).toLongLong(&lastOk),
                             match.captured(3).toLongLong(&totalOk)};
    // The pattern does not bound the digits, so a number that overflows 64 bits is caught here.
    if (!firstOk || !lastOk || !totalOk)
        return std::nullopt;
    return range;
}

} // namespace parvolan::http
