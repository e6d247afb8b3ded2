#pragma once

// The certificate fingerprint and one-time code of a pairing invitation as tests write them:
// well formed, and easy to tell apart in a link.

#include <QString>

namespace parvolan::test {

inline const QString kFp = QStringLiteral("ab").repeated(32);
inline const QString kCode = QStringLiteral("cd").repeated(32);

} // namespace parvolan::test
