/*
 * Turns receiver JSON into readings the session can act on, without touching a channel or keeping
 * state. Each status reader copies the status shown so far and overwrites what the message carries
 * in a usable form, so a missing volume, time or length leaves the old value standing. A message
 * of another type gives nothing, which lets the session pass whatever arrives on a namespace to
 * its reader. Whether the session must end comes back as flags beside the status.
 */
#include "app/services/cast/chromecast_messages.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace parvolan::chromecast {

namespace {

// A time of the receiver's in seconds; none when it is not a number or too large for any media
// (a receiver's 1e308 would round to no length at all).
std::optional<Millis> millisOf(const QJsonValue& seconds) {
    if (!seconds.isDouble())
        return std::nullopt;
    const double milliseconds = seconds.toDouble() * 1000.0;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 9.0e15)
        return std::nullopt;
    // Rounds to the nearest millisecond: 12.3456 seconds become 12346.
    return Millis(qint64(std::llround(milliseconds)));
}

} // namespace

std::optional<qint64> integerIn(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just below 2^53, where doubles stop holding each whole number, so the cast
    // below is exact and cannot overflow. 7.0 gives 7, while 7.5 gives nothing.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<QJsonObject> mediaAppIn(const QJsonObject& json) {
    const QJsonValue status = json.value(QStringLiteral("status"));
    if (!status.isObject())
        return std::nullopt;
    const QJsonValue apps = status.toObject().value(QStringLiteral("applications"));
    if (!apps.isArray())
        return std::nullopt;
    for (const QJsonValue& app : apps.toArray()) {
        if (!app.isObject())
            continue;
        const QJsonObject entry = app.toObject();
        // An entry without a transport is passed over, since the session could not address it. An
        // empty transport string still matches here and is turned down by the session's open().
        if (entry.value(QStringLiteral("appId")).toString() == kMediaApp &&
            entry.value(QStringLiteral("transportId")).isString())
            return entry;
    }
    return std::nullopt;
}

std::optional<ReceiverReading> readReceiverStatus(const QJsonObject& json, const CastStatus& shown,
                                                  const std::optional<QString>& sessionId, bool launched) {
    if (json.value(QStringLiteral("type")).toString() != QLatin1String("RECEIVER_STATUS"))
        return std::nullopt;
    const QJsonValue statusValue = json.value(QStringLiteral("status"));
    if (!statusValue.isObject())
        return std::nullopt;
    const QJsonObject receiver = statusValue.toObject();
    ReceiverReading reading{shown};
    const QJsonValue volumeValue = receiver.value(QStringLiteral("volume"));
    if (volumeValue.isObject()) {
        const QJsonObject volume = volumeValue.toObject();
        if (volume.value(QStringLiteral("muted")).isBool())
            reading.status.muted = volume.value(QStringLiteral("muted")).toBool();
        // The level is held to 0 to 1, so 1.4 is shown as 1.0.
        if (volume.value(QStringLiteral("level")).isDouble())
            reading.status.volume = std::clamp(volume.value(QStringLiteral("level")).toDouble(), 0.0, 1.0);
    }
    const QJsonValue apps = receiver.value(QStringLiteral("applications"));
    // Before the launch the list still shows what ran earlier, so the absence of our session means
    // nothing yet.
    if (!launched || !apps.isArray())
        return reading;
    const QJsonArray list = apps.toArray();
    // An empty list counts as taken over too, because none_of is true when there is nothing to
    // test.
    reading.takenOver = std::none_of(list.begin(), list.end(), [&sessionId](const QJsonValue& app) {
        return app.isObject() && sessionId && app.toObject().value(QStringLiteral("sessionId")).toString() == *sessionId;
    });
    return reading;
}

std::optional<MediaReading> readMediaStatus(const QJsonObject& json, const CastStatus& shown) {
    if (json.value(QStringLiteral("type")).toString() != QLatin1String("MEDIA_STATUS"))
        return std::nullopt;
    const QJsonArray list = json.value(QStringLiteral("status")).toArray();
    // Just the first entry is read; toArray() gives an empty array for a status of another type,
    // which ends here as well.
    if (list.isEmpty() || !list.first().isObject())
        return std::nullopt;
    const QJsonObject media = list.first().toObject();
    MediaReading reading{integerIn(media.value(QStringLiteral("mediaSessionId"))), shown};
    CastStatus& next = reading.status;
    if (const std::optional<Millis> current = millisOf(media.value(QStringLiteral("currentTime"))))
        next.position = std::max(Millis(0), *current);
    const std::optional<Millis> duration =
        millisOf(media.value(QStringLiteral("media")).toObject().value(QStringLiteral("duration")));
    // A zero or negative duration does not wipe out a length already known.
    if (duration && duration->count() > 0)
        next.length = *duration;
    const QString player = media.value(QStringLiteral("playerState")).toString();
    // BUFFERING sets both flags, as playback goes on once data arrives; LOADING sets buffering
    // alone.
    next.playing = player == QLatin1String("PLAYING") || player == QLatin1String("BUFFERING");
    next.buffering = player == QLatin1String("BUFFERING") || player == QLatin1String("LOADING");
    const QJsonValue reason = media.value(QStringLiteral("idleReason"));
    if (player == QLatin1String("IDLE")) {
        next.playing = false;
        next.buffering = false;
        next.ended = reason.toString() == QLatin1String("FINISHED");
        reading.failed = reason.toString() == QLatin1String("ERROR");
        // FINISHED, ERROR and CANCELLED all end the session. INTERRUPTED does not, nor does IDLE
        // without a reason.
        reading.ends = reason.isString() && reason.toString() != QLatin1String("INTERRUPTED");
    }
    return reading;
}

} // namespace parvolan::chromecast
