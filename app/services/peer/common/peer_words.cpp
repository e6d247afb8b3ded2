/*
 * Keeps the feature words each owner declared and merges them into one announced list, in a fixed
 * order and without repeats. An owner is known only by its pointer, which is compared and never
 * followed. The secret and header helpers use none of that state.
 */
#include "app/services/peer/common/peer_words.h"

#include "app/services/peer/common/peer_pairing_codes.h"

#include <QByteArray>
#include <QJsonArray>

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace parvolan {

void PeerWords::declare(const void* owner, const QStringList& words) {
    withdraw(owner);
    m_declared.append({owner, words});
}

void PeerWords::withdraw(const void* owner) {
    // Only this owner's entry goes; a word another owner also declared stays announced.
    m_declared.removeIf([owner](const auto& entry) { return entry.first == owner; });
}

QStringList PeerWords::list() const {
    QStringList words;
    for (const auto& entry : m_declared)
        for (const QString& word : entry.second)
            if (!words.contains(word))
                words.append(word);
    const auto rank = [](const QString& word) {
        // Unlisted words share the rank past the end, and the stable sort leaves them in
        // declaration order: "zeta", "cast", "inbox" becomes "inbox", "cast", "zeta".
        const qsizetype at = kPeerFeatureOrder.indexOf(word);
        return at < 0 ? kPeerFeatureOrder.size() : at;
    };
    std::stable_sort(words.begin(), words.end(),
                     [&rank](const QString& a, const QString& b) { return rank(a) < rank(b); });
    return words;
}

QString PeerWords::text() const {
    return list().join(QLatin1Char(','));
}

bool PeerWords::contains(const QString& word) const {
    return std::any_of(m_declared.begin(), m_declared.end(),
                       [&word](const auto& entry) { return entry.second.contains(word); });
}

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
