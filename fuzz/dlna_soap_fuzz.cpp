// A renderer's SOAP answer on any text: the values it gives, the refusal sentence, and the clock
// texts read from the values.

#include "app/services/cast/dlna_documents.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QMap<QString, QString> values = parvolan::dlnaSoapResult(text, QStringLiteral("GetPositionInfo"));
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (const auto time = parvolan::dlnaTime(it.value()))
            check(time->count() >= 0);
    }
    check(!parvolan::dlnaSoapRefusal(text, QStringLiteral("Play")).contains(QLatin1Char('<')));
    return 0;
}
