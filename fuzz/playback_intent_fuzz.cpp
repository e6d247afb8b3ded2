// The playback intent another device sends, on any bytes read as JSON: it is taken whole or
// refused whole, never crashes, and what it takes writes out to the same intent.

#include "app/services/playback/playback_intent.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    try {
        const parvolan::PlaybackIntent intent = parvolan::PlaybackIntent::fromRequest(document.object());
        if (intent.position.count() < 0 || intent.speed < 0.25 || intent.speed > 3.0)
            std::abort();
        if (!(parvolan::PlaybackIntent::fromJson(intent.toJson()) == intent))
            std::abort();
    } catch (const parvolan::PlaybackIntentFormatError&) {
    }
    return 0;
}
