/*
 * Compares two byte strings with OpenSSL's constant-time comparison, once their lengths are known
 * to match.
 */
#include "app/core/crypto/secrets.h"

#include <openssl/crypto.h>

namespace parvolan {

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace parvolan
