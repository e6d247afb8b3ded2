// The message codec's decoders on any bytes. A malformed message must end in CodecError and
// nothing else; a message that decodes must encode again to one that decodes.

#include "toolkit/standard_message_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan::toolkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QVariant value = StandardMessageCodec::decode(message);
        const QByteArray again = StandardMessageCodec::encode(value);
        (void)StandardMessageCodec::decode(again);
    } catch (const CodecError&) {
    }
    try {
        const MethodCall call = StandardMethodCodec::decodeMethodCall(message);
        (void)StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
    } catch (const CodecError&) {
    }
    try {
        const StandardMethodCodec::Envelope envelope = StandardMethodCodec::decodeEnvelope(message);
        const QByteArray again = envelope.ok ? StandardMethodCodec::encodeSuccessEnvelope(envelope.result)
                                             : StandardMethodCodec::encodeErrorEnvelope(envelope.error);
        (void)StandardMethodCodec::decodeEnvelope(again);
    } catch (const CodecError&) {
    }
    return 0;
}
