// A cast receiver's JSON messages, one after another (cut at NUL bytes), read as a session
// reads them: the receiver's and the media's status against what was shown so far, the launched
// application and the request id. Whatever the receiver says, what is shown stays a status a
// window can draw: a volume within 0..1, a place from 0, a length above 0.

#include "app/services/cast/cast_frames.h"
#include "app/services/cast/chromecast_messages.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "chromecast_messages_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

void checkShown(const CastStatus& status) {
    check(status.volume >= 0.0 && status.volume <= 1.0);
    check(status.position.count() >= 0);
    check(!status.length || status.length->count() > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    CastStatus shown;
    std::optional<QString> sessionId;
    for (const QByteArray& text : input.split('\0')) {
        CastMessage message;
        message.payload = QString::fromUtf8(text);
        const QJsonObject json = message.json();
        if (const std::optional<QJsonObject> app = chromecast::mediaAppIn(json)) {
            check(app->value(QStringLiteral("transportId")).isString());
            if (app->value(QStringLiteral("sessionId")).isString())
                sessionId = app->value(QStringLiteral("sessionId")).toString();
        }
        if (const std::optional<qint64> request = chromecast::integerIn(json.value(QStringLiteral("requestId"))))
            check(double(*request) == json.value(QStringLiteral("requestId")).toDouble());
        if (const auto receiver = chromecast::readReceiverStatus(json, shown, sessionId, sessionId.has_value())) {
            checkShown(receiver->status);
            shown = receiver->status;
        }
        if (const auto media = chromecast::readMediaStatus(json, shown)) {
            checkShown(media->status);
            check(!media->failed || media->ends);
            shown = media->status;
        }
    }
    return 0;
}
