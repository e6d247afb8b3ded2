#include "app/services/peer/server/peer_relay.h"

#include <QByteArray>
#include <QStringList>

namespace parvolan {

namespace {

// Percent-decoding that refuses a "%" not followed by two hexadecimal digits.
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

std::optional<PeerRelay> PeerRelay::parse(const std::optional<QString>& header) {
    if (!header)
        return std::nullopt;
    const QStringList parts = header->split(QLatin1Char(';'));
    if (parts.size() != 2)
        return std::nullopt;
    auto id = percentDecoded(parts[0]);
    auto name = percentDecoded(parts[1]);
    if (!id || !name)
        return std::nullopt;
    PeerRelay relay{id->trimmed(), name->trimmed()};
    if (relay.id.isEmpty() || relay.id.size() > 64)
        return std::nullopt;
    if (relay.name.isEmpty())
        relay.name = QStringLiteral("A browser");
    else if (relay.name.size() > 80)
        relay.name.truncate(80);
    return relay;
}

} // namespace parvolan
