/*
 * Splits the header into two digit strings with one pattern, then answers with the whole file, an
 * inclusive range cut to the file's length, or unsatisfiable.
 */
#include "app/services/peer/features/files/peer_byte_range.h"

#include <QRegularExpression>

namespace parvolan {

namespace {

// Nothing for an empty string or a value too large for qint64, so neither passes as 0.
std::optional<qint64> number(const QString& digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

http::RangeRequest peerByteRange(const QByteArray& header, qint64 length) {
    using Kind = http::RangeRequest::Kind;
    static const QRegularExpression form(QStringLiteral(R"(^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$)"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header));
    if (header.isEmpty() || !match.hasMatch())
        return {};
    const QString first = match.captured(1);
    const QString last = match.captured(2);
    // For "bytes=-" both captures are empty, and the failed suffix gives the whole file.
    if (first.isEmpty()) {
        const std::optional<qint64> suffix = number(last);
        if (!suffix)
            return {};
        if (*suffix == 0 || length == 0)
            return {Kind::Unsatisfiable, {}};
        // With 1000 bytes, "bytes=-200" gives 800 to 999 and "bytes=-5000" gives 0 to 999.
        return {Kind::Partial, {std::max<qint64>(0, length - *suffix), length - 1}};
    }
    const std::optional<qint64> start = number(first);
    const std::optional<qint64> end = last.isEmpty() ? std::nullopt : number(last);
    if (!start || (!last.isEmpty() && (!end || *end < *start)))
        return {};
    // An empty file ends here for every start, even 0.
    if (*start >= length)
        return {Kind::Unsatisfiable, {}};
    return {Kind::Partial, {*start, end ? std::min(*end, length - 1) : length - 1}};
}

} // namespace parvolan
