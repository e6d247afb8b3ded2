#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <utility>

namespace parvolan::toolkit {

// A map whose keys are not all strings. Maps with only string keys travel as QVariantMap;
// this type keeps any other key (numbers, lists) so that every message decodes to what was sent.
struct EncodableMap {
    QList<std::pair<QVariant, QVariant>> entries;

    friend bool operator==(const EncodableMap& a, const EncodableMap& b) { return a.entries == b.entries; }
    friend bool operator!=(const EncodableMap& a, const EncodableMap& b) { return !(a == b); }
};

// A message that cannot be encoded (a type the codec does not know) or decoded (truncated,
// malformed or nested too deeply).
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The self-describing binary encoding used on every channel between the host and the library.
//
// Values and their QVariant types:
//   null                invalid QVariant or std::nullptr_t
//   bool                bool
//   32-bit integer      int
//   64-bit integer      qlonglong (always written as 64-bit, so the type comes back unchanged)
//   double              double
//   string              QString (UTF-8 on the wire)
//   byte array          QByteArray
//   typed number lists  QList<qint32>, QList<qint64>, QList<double>, QList<float>
//   list                QVariantList (a QStringList is written as a list of strings)
//   map                 QVariantMap when every key is a string, else EncodableMap
//
// Layout: one type byte, then the value. Sizes are unsigned LEB128. Typed number lists are
// padded so that their elements start at an offset aligned to the element size, which lets
// a reader view them in place. Numbers are little-endian.
class StandardMessageCodec {
public:
    static QByteArray encode(const QVariant& value);
    // Throws CodecError for a malformed message or one with bytes left after the value.
    static QVariant decode(const QByteArray& message);

    // Building blocks for envelopes that hold several values one after the other.
    static void writeValue(QByteArray& out, const QVariant& value);
    static QVariant readValue(const QByteArray& in, qsizetype& offset);
};

// What the messenger carries for a method call: the method's name and its arguments.
struct MethodCall {
    QString method;
    QVariant arguments;

    // Convenience for handlers: the arguments as a map (empty when they are not one).
    QVariantMap argumentMap() const { return arguments.toMap(); }
};

// A failure reported by the other side: an upper-case code or reason word, a sentence and
// optional details.
struct PlatformError {
    QString code;
    QString message;
    QVariant details;
};

// Envelopes of method channels: a call is the method name followed by the arguments; an
// answer is a success (0 and the value) or an error (1, code, message, details).
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const QByteArray& message);
    static QByteArray encodeSuccessEnvelope(const QVariant& result);
    static QByteArray encodeErrorEnvelope(const PlatformError& error);

    struct Envelope {
        bool ok = true;
        QVariant result;
        PlatformError error;
    };
    static Envelope decodeEnvelope(const QByteArray& message);
};

} // namespace parvolan::toolkit

Q_DECLARE_METATYPE(parvolan::toolkit::EncodableMap)
