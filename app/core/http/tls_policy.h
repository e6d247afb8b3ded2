#pragma once

#include <QSslConfiguration>

#include <span>

namespace parvolan::http {

// Narrows `config` to the TLS this application speaks on both ends: TLS 1.2 and 1.3 only, and on
// TLS 1.2 only ephemeral elliptic-curve key exchange with AES-GCM or ChaCha20-Poly1305. CBC
// suites (padding-oracle and timing attacks such as LUCKY13), static RSA key exchange and
// everything older are left out; every peer and browser the application talks to has these.
void restrictToStrongTls(QSslConfiguration& config);

// The suites of restrictToStrongTls in order of preference, in OpenSSL's names: those starting
// "TLS_" are TLS 1.3's, the rest TLS 1.2's.
std::span<const char* const> strongTlsSuites();

} // namespace parvolan::http
