// The media address another device asks this one to play, on any text: what is taken is plain
// HTTP to a local-network address literal that is neither loopback nor link-local, in the shape
// "/m/<token>/<name>" with no dot segment, empty piece or query.

#include "app/services/cast/cast_addresses.h"

#include <QHostAddress>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QUrl> taken = parvolan::castMediaAddressOf(text);
    if (!taken)
        return 0;
    const QHostAddress host(taken->host());
    if (taken->scheme() != QLatin1String("http") || host.isNull() || host.isLoopback() ||
        !parvolan::net::isLocalAddress(host) || host.isLinkLocal() || taken->hasQuery())
        std::abort();
    const QStringList pieces = taken->path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    if (pieces.size() != 4 || pieces[1] != QLatin1String("m"))
        std::abort();
    for (const QString& piece : pieces.mid(2)) {
        const QString decoded = QUrl::fromPercentEncoding(piece.toUtf8());
        if (decoded.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String("..") ||
            decoded.contains(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
