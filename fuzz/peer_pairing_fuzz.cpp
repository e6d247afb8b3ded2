// The pairing readers on any input: the pairing link someone pastes or scans, and the words,
// codes and nonces a peer's pairing answer and headers carry. The first byte picks the reader.

#include "app/services/peer/client/peer_link.h"
#include "app/services/peer/common/peer_pairing_codes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void readLink(const QString& text) {
    for (const QString& webHost : {QStringLiteral("parvolan.invalid"), QStringLiteral("a.test")}) {
        const std::optional<PeerLink> link = readPeerLink(text, webHost);
        if (!link)
            continue;
        check(isLowerHex(link->fingerprint, 64));
        check(isLowerHex(link->code, 64));
        check(link->base.scheme() == QLatin1String("https") && !link->base.host().isEmpty());
        check(link->base.path() == QLatin1String("/") && link->base.userInfo().isEmpty());
        check(!link->base.hasQuery() && !link->base.hasFragment());
        if (link->name)
            check(!link->name->isEmpty() && link->name->size() <= 40 && !hasControlCharacter(*link->name));
    }
}

// What the client reads from a pairing answer, as it reads it.
void readAnswer(const QByteArray& json) {
    const QJsonObject answer = QJsonDocument::fromJson(json).object();
    (void)isLowerHex(answer.value(QStringLiteral("nonce")).toString(), 64);
    (void)isLowerHex(answer.value(QStringLiteral("id")).toString(), 32);
    if (const std::optional<QString> platform = peerPlatformOf(answer.value(QStringLiteral("platform")))) {
        static const QRegularExpression word(QRegularExpression::anchoredPattern(QStringLiteral("[a-z]{1,16}")));
        check(word.match(*platform).hasMatch());
    }
    const QSet<QString> features = peerFeaturesOf(answer.value(QStringLiteral("features")));
    check(features.size() <= 16);
    for (const QString& feature : features)
        check(isPeerFeatureWord(feature));
}

// The features header and the check code over three texts a peer sends.
void readWords(const QString& text) {
    const QSet<QString> features = peerFeaturesOf(QJsonArray::fromStringList(text.split(QLatin1Char(','))));
    for (const QString& feature : features)
        check(isPeerFeatureWord(feature));
    const QStringList parts = text.split(QLatin1Char('\n'));
    const QString code = peerSasCode(parts.value(0), parts.value(1), parts.value(2));
    static const QRegularExpression sas(QRegularExpression::anchoredPattern(QStringLiteral("\\d{3} \\d{3}")));
    check(sas.match(code).hasMatch());
    check(isLowerHex(peerSasCommit(text), 64));
    (void)hasControlCharacter(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        readLink(QString::fromUtf8(rest));
        break;
    case 1:
        readAnswer(rest);
        break;
    default:
        readWords(QString::fromUtf8(rest));
        break;
    }
    return 0;
}
