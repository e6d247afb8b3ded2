#pragma once

// What both ends of a pairing compute alike: the short check code both owners compare, the
// commitment to a nonce, and the reading of the platform and feature words a peer sends.

#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>

namespace parvolan {

// "123 456": the first four bytes of SHA-256(label | fingerprint | server nonce | client
// nonce) as a big-endian number, modulo 1,000,000, six digits with a blank after the third.
QString peerSasCode(const QString& fingerprint, const QString& serverNonce, const QString& clientNonce);
// Lower-case hexadecimal SHA-256 of the commitment label followed by the nonce.
QString peerSasCommit(const QString& nonce);
// The value when it is a string of 1 to 16 lower-case letters, else nothing.
std::optional<QString> peerPlatformOf(const QJsonValue& value);
// The feature words of a JSON list: of its first 16 items, the strings that are well-formed
// feature words. Anything but a list gives the empty set.
QSet<QString> peerFeaturesOf(const QJsonValue& value);
// Whether the text is a well-formed feature word: ^[a-z][a-z0-9-]{0,31}$.
bool isPeerFeatureWord(const QString& word);
// Whether the text is exactly `length` characters of [0-9a-f]: ids, fingerprints, codes, nonces.
bool isLowerHex(const QString& text, qsizetype length);
// Whether the text holds a character U+0000 to U+001F or U+007F.
bool hasControlCharacter(const QString& text);

} // namespace parvolan
