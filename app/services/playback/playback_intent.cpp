/*
 * Turns a playback hand-off (position, speed and whether to start) into JSON and back, and takes
 * it from a player or puts it onto one. The variant and request forms both end in fromJson, which
 * holds the range checks. The position is kept in microseconds but travels as whole milliseconds.
 */
#include "app/services/playback/playback_intent.h"

#include <QJsonValue>

#include <cmath>

namespace parvolan {

namespace {

// A JSON number that holds a whole value exactly (the codec gives whole numbers as doubles).
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies below 2^53, so a whole number that passes is exact in a double and the cast
    // to qint64 cannot overflow. 1500.0 passes as 1500; 1500.5 is refused.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

} // namespace

PlaybackIntent PlaybackIntent::fromJson(const QJsonObject& json) {
    PlaybackIntent intent;
    const QJsonValue position = json.value(QLatin1String("positionMs"));
    if (!position.isUndefined() && !position.isNull()) {
        const std::optional<qint64> ms = wholeNumber(position);
        if (!ms || *ms < 0 || *ms > kMaxPositionMs)
            throw PlaybackIntentFormatError();
        intent.position = std::chrono::milliseconds(*ms);
    }
    const QJsonValue speed = json.value(QLatin1String("speed"));
    if (!speed.isUndefined() && !speed.isNull()) {
        // Anything that is not a number becomes NaN, so one check refuses wrong types and rates
        // outside 0.25 to 3.0 alike; both ends of the range pass.
        const double rate = speed.isDouble() ? speed.toDouble() : std::nan("");
        if (!std::isfinite(rate) || rate < kMinSpeed || rate > kMaxSpeed)
            throw PlaybackIntentFormatError();
        intent.speed = rate;
    }
    const QJsonValue autoplay = json.value(QLatin1String("autoplay"));
    if (!autoplay.isUndefined() && !autoplay.isNull()) {
        if (!autoplay.isBool())
            throw PlaybackIntentFormatError();
        intent.autoplay = autoplay.toBool();
    }
    return intent;
}

PlaybackIntent PlaybackIntent::fromVariant(const QVariantMap& map) {
    // A double that is not finite has no JSON form; it is refused before the conversion
    // would turn it into null (which means "missing").
    const QVariant speed = map.value(QStringLiteral("speed"));
    if (speed.typeId() == QMetaType::Double && !std::isfinite(speed.toDouble()))
        throw PlaybackIntentFormatError();
    return fromJson(QJsonObject::fromVariantMap(map));
}

PlaybackIntent PlaybackIntent::fromRequest(const QJsonObject& request) {
    return fromJson(request.value(QLatin1String("playback")).toObject());
}

QJsonObject PlaybackIntent::toJson() const {
    // The integer division drops what is below a millisecond: 1,500,999 µs is sent as 1500 and
    // read back as 1,500,000 µs.
    return {{QStringLiteral("positionMs"), double(position.count() / 1000)},
            {QStringLiteral("speed"), speed},
            {QStringLiteral("autoplay"), autoplay}};
}

PlaybackIntent PlaybackIntent::of(const MediaPlayer& player, bool autoplay) {
    PlaybackIntent intent;
    intent.position = player.position();
    intent.speed = player.speed();
    intent.autoplay = autoplay;
    return intent;
}

void PlaybackIntent::applyTo(MediaPlayer& player) const {
    player.setSpeed(speed);
    player.seekTo(position);
    // Starting comes last, so that playback begins at the new speed and place. Without autoplay
    // nothing here pauses a player that already plays.
    if (autoplay)
        player.play();
}

} // namespace parvolan
