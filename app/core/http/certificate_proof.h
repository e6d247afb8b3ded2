#pragma once

#include "app/core/async/task.h"

#include <QString>

#include <chrono>
#include <functional>

namespace parvolan::http {

struct CertificateProofOptions {
    // How long one connection may take to show its certificate.
    std::chrono::milliseconds wait{5'000};
    // A connection that failed faster than this is tried again after this long.
    std::chrono::milliseconds pause{500};
    // Asked after each failed try: true ends the proof unproven.
    std::function<bool()> givenUp;
};

// Whether the server at `host`:`port` holds the certificate whose SHA-256 is `fingerprint`:
// its TLS handshake trusts that certificate and nothing else. A refused handshake ends the
// proof at once; a server that cannot be reached is asked again, twice after quick failures,
// three times after slow ones, before the proof fails.
Task<bool> holdsCertificate(QString host, int port, QString fingerprint, CertificateProofOptions options = {});

} // namespace parvolan::http
