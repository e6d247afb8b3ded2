#include "app/core/http/tls_policy.h"

#include <QSslCipher>
#include <QStringList>

namespace parvolan::http {

namespace {

// In order of preference: the server's order wins, so AES-GCM (fast with AES instructions) comes
// first, ChaCha20 for clients without them. The TLS 1.3 names are OpenSSL's own defaults.
const char* const kSuites[] = {
    "TLS_AES_128_GCM_SHA256",
    "TLS_AES_256_GCM_SHA384",
    "TLS_CHACHA20_POLY1305_SHA256",
    "ECDHE-ECDSA-AES128-GCM-SHA256",
    "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-CHACHA20-POLY1305",
    "ECDHE-RSA-CHACHA20-POLY1305",
};

} // namespace

std::span<const char* const> strongTlsSuites() {
    return kSuites;
}

void restrictToStrongTls(QSslConfiguration& config) {
    config.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> ciphers;
    for (const char* name : kSuites) {
        // A suite the TLS library lacks is left out rather than passed on as an empty entry.
        const QSslCipher cipher(QString::fromLatin1(name));
        if (!cipher.isNull())
            ciphers << cipher;
    }
    config.setCiphers(ciphers);
}

} // namespace parvolan::http
