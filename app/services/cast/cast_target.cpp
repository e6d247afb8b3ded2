/*
 * Gives sessions their shared state and converts modes and statuses to and from the form own
 * devices exchange. A session passes a report to publish and notes its time with markReported;
 * positionOf then works out where playback stands between reports. Incoming JSON is checked field
 * by field, so one bad value does not spoil the others.
 */
#include "app/services/cast/cast_target.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace parvolan {

WallClock systemWallClock() {
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString castKindName(CastKind kind) {
    switch (kind) {
    case CastKind::parvolan:
        return QStringLiteral("parvolan");
    case CastKind::chromecast:
        return QStringLiteral("chromecast");
    case CastKind::dlna:
        return QStringLiteral("dlna");
    }
    return {};
}

// castModeFromName compares against these exact names, case included. A name changed only here
// would be read back as `both`, and a split cast would lose its split.
QString castModeName(CastMode mode) {
    switch (mode) {
    case CastMode::both:
        return QStringLiteral("both");
    case CastMode::soundThere:
        return QStringLiteral("soundThere");
    case CastMode::pictureThere:
        return QStringLiteral("pictureThere");
    }
    return {};
}

CastMode castModeFromName(const QString& name) {
    if (name == QLatin1String("soundThere"))
        return CastMode::soundThere;
    if (name == QLatin1String("pictureThere"))
        return CastMode::pictureThere;
    return CastMode::both;
}

QString CastTarget::toString() const {
    return QStringLiteral("CastTarget(%1, %2)").arg(name, castKindName(kind));
}

// Uses the same two fields as the equality operator; adding the name would let equal targets hash
// differently and break lookups.
size_t qHash(const CastTarget& target, size_t seed) {
    return qHashMulti(seed, target.id, static_cast<int>(target.kind));
}

CastStatus CastStatus::copyWith(const Changes& c) const {
    CastStatus next = *this;
    next.position = c.position.value_or(position);
    if (c.length)
        next.length = c.length;
    next.playing = c.playing.value_or(playing);
    next.buffering = c.buffering.value_or(buffering);
    next.ended = c.ended.value_or(ended);
    next.muted = c.muted.value_or(muted);
    next.volume = c.volume.value_or(volume);
    if (c.error)
        next.error = c.error;
    return next;
}

QJsonObject CastStatus::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("position"), static_cast<double>(position.count()));
    json.insert(QStringLiteral("length"), length ? QJsonValue(static_cast<double>(length->count())) : QJsonValue());
    json.insert(QStringLiteral("playing"), playing);
    json.insert(QStringLiteral("buffering"), buffering);
    json.insert(QStringLiteral("ended"), ended);
    json.insert(QStringLiteral("muted"), muted);
    json.insert(QStringLiteral("volume"), volume);
    json.insert(QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue());
    return json;
}

namespace {

// A count of milliseconds another device sent: whole, finite and not negative.
std::optional<Millis> millisIn(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound is checked before the conversion, since a double too large for qint64 has no
    // defined result. Below it a double still holds whole numbers exactly; a fraction is cut off,
    // so 1500.9 gives 1500.
    if (!std::isfinite(number) || number < 0 || number > 9.0e15)
        return std::nullopt;
    return Millis(static_cast<qint64>(number));
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback.
bool flagIn(const QJsonObject& json, const char* key, bool fallback) {
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

CastStatus CastStatus::fromJson(const QJsonObject& json) {
    // The defaults matter for a sparse object: `buffering` starts as true, so without that field
    // the position is not moved forward.
    CastStatus status;
    status.position = millisIn(json.value(QStringLiteral("position"))).value_or(Millis(0));
    status.length = millisIn(json.value(QStringLiteral("length")));
    status.playing = flagIn(json, "playing", status.playing);
    status.buffering = flagIn(json, "buffering", status.buffering);
    status.ended = flagIn(json, "ended", status.ended);
    status.muted = flagIn(json, "muted", status.muted);
    const QJsonValue volume = json.value(QStringLiteral("volume"));
    if (volume.isDouble() && std::isfinite(volume.toDouble()))
        status.volume = std::clamp(volume.toDouble(), 0.0, 1.0);
    const QJsonValue error = json.value(QStringLiteral("error"));
    if (error.isString())
        status.error = error.toString();
    return status;
}

ReportedPosition::ReportedPosition(WallClock clock)
    : m_clock(std::move(clock)) {
    // Reads the clock at once; left at 0, the time since the epoch would be added to the first
    // position.
    m_reportedAt = m_clock();
}

Millis ReportedPosition::positionOf(const CastStatus& status) const {
    if (!status.playing || status.buffering)
        return status.position;
    // A wall clock can be set back, so a negative span counts as zero. Reported at 10 000 ms and
    // read 2 500 ms later, the position is 12 500, or 12 000 if that is the length.
    const Millis since(std::max<qint64>(0, m_clock() - m_reportedAt));
    Millis position = status.position + since;
    if (status.length && position > *status.length)
        position = *status.length;
    return position;
}

CastSession::CastSession(WallClock clock, QObject* parent)
    : QObject(parent), m_reported(std::move(clock)) {}

CastSession::~CastSession() = default;

// Does not note the time: without markReported, a new position would have the time since an older
// report added to it.
void CastSession::publish(const CastStatus& status) {
    m_status = status;
    emit statusChanged(m_status);
}

void CastSession::finish() {
    if (m_closed)
        return;
    // Set before the signal, so a slot that calls finish again does nothing and isClosed already
    // answers true.
    m_closed = true;
    emit closed();
}

} // namespace parvolan
