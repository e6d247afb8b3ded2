#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace parvolan::screen {

// One encoded picture in the form a decoder reads from a byte stream: every parameter set and
// every unit behind a four-byte start code.
struct AnnexBUnit {
    QByteArray data;
    bool key = false;
};

// Turns the encoder's length-prefixed units (four-byte big-endian lengths) into that form. A key
// picture starts with `parameterSets`. The walk stops at a zero length or at a length that runs
// past the end; what came before is kept. Nothing when the result would be empty.
std::optional<AnnexBUnit> toAnnexB(const QByteArray& lengthPrefixed, bool key, const QList<QByteArray>& parameterSets);

// Whether a byte-stream picture carries both a sequence and a picture parameter set (units of
// types 7 and 8 behind three- or four-byte start codes).
bool carriesParameterSets(const QByteArray& annexB);

} // namespace parvolan::screen
