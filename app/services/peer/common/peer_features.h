#pragma once

// What this device says about itself to every peer (its platform and feature words), how a
// feature list is read back from a header, and the random secrets tokens and codes are made of.
// Server, client and discovery all speak these words, so they live below all three.

#include <QSet>
#include <QString>
#include <QStringList>

namespace parvolan {

inline const QString kPeerPlatform = QStringLiteral("linux");
inline const QStringList kPeerFeatures = {
    QStringLiteral("inbox"),  QStringLiteral("audio"),  QStringLiteral("roads"),    QStringLiteral("camera"),
    QStringLiteral("screen"), QStringLiteral("direct"), QStringLiteral("stripes"),  QStringLiteral("relay"),
    QStringLiteral("search"), QStringLiteral("notify"), QStringLiteral("phone"),    QStringLiteral("space"),
    QStringLiteral("bigfiles"), QStringLiteral("cast")};

// 32 secure-random bytes as 64 lower-case hexadecimal characters.
QString peerSecret();
// The feature words of an "x-velk-features" header: of its first 16 comma-separated items, the
// ones that are well-formed feature words. Both ends read the header this one way.
QSet<QString> peerFeaturesOfHeader(const QString& header);

} // namespace parvolan
