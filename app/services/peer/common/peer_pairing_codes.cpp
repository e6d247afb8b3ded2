/*
 * Derives the values two pairing ends compare and checks the text a peer sends. The code and the
 * commitment depend on nothing but their inputs, so both ends must feed in identical strings in
 * the same order to agree. The readers drop or refuse what does not match instead of repairing it.
 */
#include "app/services/peer/common/peer_pairing_codes.h"

#include "app/services/peer/common/pairing_labels.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace parvolan {

QString peerSasCode(const QString& fingerprint, const QString& serverNonce, const QString& clientNonce) {
    const QString text = QLatin1String(pairing_labels::kShortCode) + fingerprint + QLatin1Char('|') + serverNonce +
                         QLatin1Char('|') + clientNonce;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // The cast through quint8 comes first because char may be signed: a byte 0xff would otherwise
    // widen to 0xffffffff and spill over the other three.
    const auto byte = [&](int i) { return quint32(quint8(digest[i])); };
    const quint32 n = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // Padding keeps leading zeros: digest bytes 00 0f 42 47 make 1,000,007, whose remainder 7
    // becomes "000007" and then "000 007".
    const QString digits = QStringLiteral("%1").arg(n % 1'000'000u, 6, 10, QLatin1Char('0'));
    return digits.left(3) + QLatin1Char(' ') + digits.right(3);
}

QString peerSasCommit(const QString& nonce) {
    const QString text = QLatin1String(pairing_labels::kCommitment) + nonce;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> peerPlatformOf(const QJsonValue& value) {
    // Anchored with \z: a plain "$" would also take a value with a trailing newline.
    static const QRegularExpression platform(QRegularExpression::anchoredPattern(QStringLiteral("[a-z]{1,16}")));
    if (!value.isString() || !platform.match(value.toString()).hasMatch())
        return std::nullopt;
    return value.toString();
}

bool isPeerFeatureWord(const QString& word) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9-]{0,31}")));
    return pattern.match(word).hasMatch();
}

bool isLowerHex(const QString& text, qsizetype length) {
    // Checked by hand: a pattern's "$" would also accept a trailing newline.
    return text.size() == length && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QSet<QString> peerFeaturesOf(const QJsonValue& value) {
    QSet<QString> words;
    if (!value.isArray())
        return words;
    const QJsonArray items = value.toArray();
    // The limit counts items looked at, not words kept, so a malformed item uses up a place.
    for (qsizetype i = 0; i < items.size() && i < 16; ++i) {
        if (items[i].isString() && isPeerFeatureWord(items[i].toString()))
            words.insert(items[i].toString());
    }
    return words;
}

} // namespace parvolan
