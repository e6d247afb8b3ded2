/*
 * Undoes percent-escapes on the text's UTF-8 bytes first and decodes the collected bytes only at
 * the end, because one character may be spread over several escapes.
 */
#include "app/core/http/percent_decoding.h"

#include <QByteArray>
#include <QStringDecoder>

namespace parvolan::http {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> percentDecoded(const QString& text, PlusSign plus) {
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c == '+' && plus == PlusSign::blank) {
            bytes.append(' ');
            continue;
        }
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Keeps both at() calls in range: for "%4", 0 + 2 >= 2 refuses.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexDigitValue(encoded.at(i + 1));
        const int low = hexDigitValue(encoded.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, "A"; the result isn't scanned again, so "%2541" ends as
        // "%41".
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end, such as a lone "%C3", an error instead of
    // being held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace parvolan::http
