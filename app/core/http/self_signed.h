#pragma once

#include <QByteArray>
#include <QString>

namespace parvolan {

// A private key and a certificate signed with it, both in PEM.
struct SelfSignedIdentity {
    QByteArray keyPem;  // PKCS#8, unencrypted
    QByteArray certPem; // X.509
};

struct SelfSignedRequest {
    QString commonName;
    int rsaBits = 2048;
    int validDays = 3650;
    // Decimal serial number; it must fit the certificate's 20-octet limit.
    QByteArray serialDecimal = "1";
};

// Makes an RSA key (public exponent 65537, from the system's secure random source) and a
// self-signed certificate whose subject and issuer are only the common name, signed with
// sha256WithRSAEncryption, valid from now. Slow for real key sizes: call it in a worker.
// Throws std::runtime_error when the crypto library fails.
SelfSignedIdentity makeSelfSignedIdentity(const SelfSignedRequest& request);

// The SHA-256 of a certificate's DER bytes as 64 lower-case hexadecimal characters.
QString certificateFingerprint(const QByteArray& der);

} // namespace parvolan
