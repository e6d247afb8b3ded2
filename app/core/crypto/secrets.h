#pragma once

#include <QByteArray>

namespace parvolan {

// Whether two secrets (ids, tokens, digests) are equal, in time that depends on their lengths
// only, so whoever offers a guess cannot learn the secret byte by byte from how long a
// refusal takes.
bool sameSecret(const QByteArray& a, const QByteArray& b);

} // namespace parvolan
