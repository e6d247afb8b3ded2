#include "app/services/peer/discovery/peer_beacon.h"

#include "app/core/store/ordered_json_writer.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/common/peer_words.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace parvolan {

namespace {

std::optional<QString> stringOf(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The name a beacon may carry: short, free of control characters, and not blank. The length
// is taken before trimming, so padding cannot smuggle a longer text past the limit.
std::optional<QString> nameOf(const QJsonValue& value) {
    const std::optional<QString> name = stringOf(value);
    if (!name || name->size() > PeerBeacon::kMaxNameLength)
        return std::nullopt;
    const QString trimmed = name->trimmed();
    if (hasControlCharacter(*name) || trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The end of the JSON string that opens at `quote`: the index of its closing quote.
qsizetype stringEnd(const QByteArray& json, qsizetype quote) {
    qsizetype i = quote + 1;
    while (i < json.size() && json[i] != '"')
        i += json[i] == '\\' ? 2 : 1;
    return i;
}

QString keyOf(const QByteArray& token) {
    if (!token.contains('\\'))
        return QString::fromUtf8(token.mid(1, token.size() - 2));
    return QJsonDocument::fromJson('[' + token + ']').array().at(0).toString();
}

// The source text of the value of the last top-level member named `key` (the one Qt's parser
// keeps). `json` must already have been parsed as an object, so its syntax is not checked here.
// Needed because Qt's parser reads 45678.0 and 4.5678e4 as the integer 45678, and only the text
// tells them apart.
std::optional<QByteArray> rawMember(const QByteArray& json, const QString& key) {
    std::optional<QByteArray> found;
    int depth = 0;
    bool expectKey = false;
    qsizetype valueStart = -1; // where the wanted member's value begins, while inside it
    const auto finish = [&](qsizetype end) {
        if (valueStart >= 0)
            found = json.mid(valueStart, end - valueStart).trimmed();
        valueStart = -1;
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype end = stringEnd(json, i);
            if (depth == 1 && expectKey) {
                expectKey = false;
                const qsizetype colon = json.indexOf(':', end);
                if (keyOf(json.mid(i, end - i + 1)) == key)
                    valueStart = colon + 1;
                i = colon;
            } else {
                i = end;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            expectKey = depth == 1;
        } else if (c == ',' && depth == 1) {
            finish(i);
            expectKey = true;
        } else if (c == '}' || c == ']') {
            if (depth == 1)
                finish(i);
            --depth;
        }
    }
    return found;
}

// A port written as a whole JSON number: 45678, never 45678.0 or 4.5678e4.
std::optional<int> portOf(const QJsonValue& value, const std::optional<QByteArray>& text) {
    if (!value.isDouble() || !text || text->contains('.') || text->contains('e') || text->contains('E'))
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 1 || number > 65535)
        return std::nullopt;
    return int(number);
}

// Of the first words of a list, those well formed, in order; anything but a list says nothing.
QStringList featuresOf(const QJsonValue& value) {
    QStringList words;
    if (!value.isArray())
        return words;
    const QJsonArray items = value.toArray();
    for (qsizetype i = 0; i < items.size() && i < PeerBeacon::kMaxFeatures; ++i) {
        if (items[i].isString() && isPeerFeatureWord(items[i].toString()))
            words.append(items[i].toString());
    }
    return words;
}

} // namespace

QByteArray PeerBeacon::encode(bool bye) const {
    OrderedJsonWriter writer;
    writer.add(QStringLiteral("w"), QJsonValue(kWord));
    writer.add(QStringLiteral("v"), qint64(1));
    writer.add(QStringLiteral("id"), QJsonValue(id));
    if (bye) {
        writer.add(QStringLiteral("bye"), QJsonValue(true));
        return writer.text();
    }
    writer.add(QStringLiteral("n"), QJsonValue(name));
    writer.add(QStringLiteral("fp"), QJsonValue(fp));
    writer.add(QStringLiteral("p"), qint64(port));
    if (platform)
        writer.add(QStringLiteral("pl"), QJsonValue(*platform));
    if (!features.isEmpty())
        writer.add(QStringLiteral("f"), QJsonValue(QJsonArray::fromStringList(features)));
    return writer.text();
}

std::optional<PeerBeacon> PeerBeacon::decode(const QByteArray& bytes) {
    if (bytes.size() > kMaxBytes || !bytes.isValidUtf8())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<QString> id = stringOf(object.value(QStringLiteral("id")));
    if (object.value(QStringLiteral("w")) != QJsonValue(kWord) || !id || !isLowerHex(*id, 32))
        return std::nullopt;
    if (object.value(QStringLiteral("bye")) == QJsonValue(true))
        return goodbye(*id);

    const std::optional<QString> name = nameOf(object.value(QStringLiteral("n")));
    const std::optional<QString> fp = stringOf(object.value(QStringLiteral("fp")));
    const std::optional<int> port = portOf(object.value(QStringLiteral("p")), rawMember(bytes, QStringLiteral("p")));
    if (!name || !fp || !isLowerHex(*fp, 64) || !port)
        return std::nullopt;
    return PeerBeacon{*id,
                      *name,
                      *fp,
                      *port,
                      peerPlatformOf(object.value(QStringLiteral("pl"))),
                      featuresOf(object.value(QStringLiteral("f")))};
}

PeerBeacon PeerBeacon::goodbye(const QString& id) {
    PeerBeacon beacon;
    beacon.id = id;
    return beacon;
}

PeerBeacon PeerBeacon::ofThisDevice(const QString& id, const QString& name, const QString& fingerprint, int port,
                                    const QStringList& features) {
    return PeerBeacon{id, name, fingerprint, port, kPeerPlatform, features};
}

bool NearbyPeer::operator==(const NearbyPeer& other) const {
    return id == other.id && name == other.name && fingerprint == other.fingerprint && address == other.address &&
           port == other.port && cabled == other.cabled && platform == other.platform && features == other.features;
}

size_t qHash(const NearbyPeer& peer, size_t seed) {
    return qHashMulti(seed, peer.id, peer.name, peer.fingerprint, peer.address, peer.port, peer.cabled,
                      peer.platform.value_or(QString()), peer.platform.has_value(), peer.features);
}

} // namespace parvolan
