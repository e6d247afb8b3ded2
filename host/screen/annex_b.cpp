#include "host/screen/annex_b.h"

#include <QtEndian>

namespace parvolan::screen {

namespace {

const QByteArray kStartCode("\x00\x00\x00\x01", 4);

} // namespace

std::optional<AnnexBUnit> toAnnexB(const QByteArray& lengthPrefixed, bool key, const QList<QByteArray>& parameterSets) {
    QByteArray out;
    if (key) {
        for (const QByteArray& set : parameterSets)
            out += kStartCode + set;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(lengthPrefixed.constData());
    const qsizetype size = lengthPrefixed.size();
    qsizetype at = 0;
    while (size - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(bytes + at);
        // Compared in 64 bits: a length near 4 GiB must not wrap around the end.
        if (length == 0 || quint64(at) + 4 + length > quint64(size))
            break;
        out += kStartCode;
        out.append(lengthPrefixed.constData() + at + 4, qsizetype(length));
        at += 4 + qsizetype(length);
    }
    if (out.isEmpty())
        return std::nullopt;
    return AnnexBUnit{out, key};
}

bool carriesParameterSets(const QByteArray& annexB) {
    bool sequence = false;
    bool picture = false;
    const qsizetype size = annexB.size();
    // A four-byte start code ends in the same three bytes as a three-byte one.
    for (qsizetype i = 0; i + 3 < size; ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1)
            continue;
        const int type = annexB[i + 3] & 0x1f;
        sequence = sequence || type == 7;
        picture = picture || type == 8;
        i += 2;
    }
    return sequence && picture;
}

} // namespace parvolan::screen
