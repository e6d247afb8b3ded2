/*
 * Draws random secrets from OpenSSL and turns a comma-separated feature header into a JSON array,
 * so that a header and a JSON list pass through the same limit and word check.
 */
#include "app/services/peer/common/peer_features.h"

#include "app/services/peer/common/peer_pairing_codes.h"

#include <QByteArray>
#include <QJsonArray>

#include <openssl/rand.h>

#include <stdexcept>

namespace parvolan {

QString peerSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("The secure random source failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QSet<QString> peerFeaturesOfHeader(const QString& header) {
    return peerFeaturesOf(QJsonArray::fromStringList(header.split(QLatin1Char(','))));
}

} // namespace parvolan
