#pragma once

// What this device says about itself to every peer (its platform and feature words), how a
// feature list is read back from a header, and the random secrets tokens and codes are made of.
// Server, client and discovery all speak these words, so they live below all three.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace parvolan {

inline const QString kPeerPlatform = QStringLiteral("linux");
// The order announced feature words take, so that every device lists them alike. Only the words
// a registered part stands behind are announced (`PeerWords`); one not listed here goes after.
inline const QStringList kPeerFeatureOrder = {
    QStringLiteral("inbox"),  QStringLiteral("audio"),  QStringLiteral("roads"),    QStringLiteral("camera"),
    QStringLiteral("screen"), QStringLiteral("direct"), QStringLiteral("stripes"),  QStringLiteral("relay"),
    QStringLiteral("search"), QStringLiteral("notify"), QStringLiteral("phone"),    QStringLiteral("space"),
    QStringLiteral("bigfiles"), QStringLiteral("cast")};

// The feature words this device announces: what the parts that serve them (the peer server and
// its features) declared and have not withdrawn, in `kPeerFeatureOrder`. Server, clients and
// beacon read one shared set, so no word is announced without something behind it.
class PeerWords {
public:
    // Declares `words` for `owner`, in place of what it declared before.
    void declare(const void* owner, const QStringList& words);
    void withdraw(const void* owner);
    QStringList list() const;
    // The list as one "x-velk-features" header value.
    QString text() const;
    bool contains(const QString& word) const;

private:
    QList<std::pair<const void*, QStringList>> m_declared;
};

// 32 secure-random bytes as 64 lower-case hexadecimal characters.
QString peerSecret();
// The feature words of an "x-velk-features" header: of its first 16 comma-separated items, the
// ones that are well-formed feature words. Both ends read the header this one way.
QSet<QString> peerFeaturesOfHeader(const QString& header);

} // namespace parvolan
