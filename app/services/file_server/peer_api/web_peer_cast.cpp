/*
 * Answers a browser's cast requests by turning its JSON into calls on CastService and the
 * service's state back into JSON. A browser takes an id from targets(), hands it to start(), and
 * later steers the running cast with control(). On success both of these answer with state(), so
 * the browser sees the result at once. No cast is remembered here: the current one is read anew
 * from the service, and it counts only when its file lies inside m_root.
 */
#include "app/services/file_server/peer_api/web_peer_cast.h"

#include "app/core/fs/paths.h"
#include "app/services/cast/cast_service.h"
#include "app/services/files/file_kinds.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>

namespace parvolan {

namespace {

// A missing or null field reads as an empty string, while a value of another type throws
// WebPeerBadRequest.
QString textOf(const QJsonObject& body, const QString& key) {
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw WebPeerBadRequest();
    return value.toString();
}

// A whole number of at least 0 (JSON has only one number type).
std::optional<qint64> wholeOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The upper bound lies below 2^53 (about 9.007e15), so a double holds such a whole number
    // exactly and the conversion to qint64 cannot overflow. For example 1500 passes, while 12.5
    // fails the floor test and -1 the sign test.
    if (!std::isfinite(number) || number < 0 || std::floor(number) != number || number > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// The kind is part of the id, so equal ids of two kinds stay apart. start() compares against this
// same text, so a new format must keep different targets different.
QString targetId(const CastTarget& target) {
    return castKindName(target.kind) + u':' + target.id;
}

QJsonObject targetJson(const CastTarget& target) {
    QJsonObject json{{QStringLiteral("id"), targetId(target)},
                     {QStringLiteral("name"), target.name},
                     {QStringLiteral("kind"), castKindName(target.kind)},
                     {QStringLiteral("shows"), target.pictures},
                     {QStringLiteral("plays"), target.sound},
                     {QStringLiteral("splits"), target.splits}};
    if (target.model)
        json.insert(QStringLiteral("model"), *target.model);
    return json;
}

QJsonObject refusal(const QString& message) {
    return {{QStringLiteral("error"), message}};
}

QList<CastTarget> allTargets(CastService& cast) {
    QList<CastTarget> targets = cast.found();
    targets += cast.ownTargets();
    return targets;
}

} // namespace

WebPeerCast::WebPeerCast(CastService& cast, QString root, FileCheck checkedFile)
    : m_cast(cast)
    , m_root(std::move(root))
    , m_checkedFile(std::move(checkedFile)) {}

bool WebPeerCast::insideRoot(const QString& path) const {
    return paths::isWithin(paths::normalised(path), m_root, paths::Root::excluded);
}

// Expects a path that insideRoot() accepted. With the root /srv/share, /srv/share/a/b.mp4 becomes
// /a/b.mp4, so the part above the root stays out of the answer.
QString WebPeerCast::rootRelative(const QString& path) const {
    return u'/' + QDir(m_root).relativeFilePath(paths::normalised(path));
}

WebPeerCastAnswer WebPeerCast::targets() {
    m_cast.lookAWhile();
    QJsonArray list;
    for (const CastTarget& target : allTargets(m_cast))
        list.append(targetJson(target));
    return {200, {{QStringLiteral("targets"), list}}};
}

QJsonObject WebPeerCast::state() const {
    const std::shared_ptr<CastPlayback>& playback = m_cast.current();
    // A cast of a file outside the root takes the idle path below, so the answer reads as if
    // nothing were cast.
    if (playback && !playback->isOver() && insideRoot(playback->path())) {
        const CastStatus status = playback->status();
        const std::optional<Millis> length = playback->length();
        return {{QStringLiteral("casting"), true},
                {QStringLiteral("target"), playback->target().name},
                {QStringLiteral("path"), rootRelative(playback->path())},
                {QStringLiteral("mode"), castModeName(playback->mode())},
                {QStringLiteral("position"), qint64(playback->position().count())},
                {QStringLiteral("length"), length ? QJsonValue(qint64(length->count())) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("playing"), status.playing},
                {QStringLiteral("buffering"), status.buffering},
                {QStringLiteral("muted"), status.muted}};
    }
    QJsonObject idle{{QStringLiteral("casting"), false}};
    const auto& starting = m_cast.starting();
    if (starting && insideRoot(starting->first))
        idle.insert(QStringLiteral("starting"), QJsonObject{{QStringLiteral("target"), starting->second.name},
                                                            {QStringLiteral("path"), rootRelative(starting->first)}});
    return idle;
}

Task<WebPeerCastAnswer> WebPeerCast::start(QJsonObject body) {
    const QString wanted = textOf(body, QStringLiteral("target"));
    const QString pathValue = textOf(body, QStringLiteral("path"));
    const QString modeName = textOf(body, QStringLiteral("mode"));
    // An absent or unusable position means no start position, not an error.
    const std::optional<qint64> at = wholeOf(body.value(QStringLiteral("at")));
    std::optional<CastTarget> target;
    for (const CastTarget& known : allTargets(m_cast)) {
        if (targetId(known) == wanted) {
            target = known;
            break;
        }
    }
    if (!target)
        co_return WebPeerCastAnswer{404, refusal(QStringLiteral("That TV is not found any more"))};
    // What the check throws is not caught here and reaches the caller.
    const QString path = co_await m_checkedFile(pathValue);
    const bool video = FileKinds::kind(path) == FileKind::video;
    // For anything but a video the requested mode is ignored.
    const CastMode mode = video ? castModeFromName(modeName) : CastMode::both;
    const std::optional<Millis> from = at ? std::optional<Millis>(Millis(*at)) : std::nullopt;
    try {
        const std::shared_ptr<CastPlayback> playback = co_await m_cast.cast(mode, path, *target, video, from);
        Q_UNUSED(playback);
    } catch (const CastFailed& e) {
        co_return WebPeerCastAnswer{502, refusal(e.message())};
    }
    co_return WebPeerCastAnswer{200, state()};
}

Task<WebPeerCastAnswer> WebPeerCast::control(QJsonObject body) {
    // A copy of the pointer, not a reference as in state(): it keeps the playback alive across the
    // co_awaits below even if the service lets go of it.
    const std::shared_ptr<CastPlayback> playback = m_cast.current();
    if (!playback || playback->isOver() || !insideRoot(playback->path()))
        co_return WebPeerCastAnswer{404, refusal(QStringLiteral("Nothing is cast"))};
    const QString action = textOf(body, QStringLiteral("do"));
    if (action == u"play") {
        co_await playback->play();
    } else if (action == u"pause") {
        co_await playback->pause();
    } else if (action == u"seek") {
        const std::optional<qint64> at = wholeOf(body.value(QStringLiteral("at")));
        if (at)
            co_await playback->seek(Millis(*at));
    } else if (action == u"mute") {
        // Only a JSON true mutes; a missing field or another value unmutes.
        const bool muted = body.value(QStringLiteral("muted")) == QJsonValue(true);
        co_await playback->setMuted(muted);
    } else if (action == u"stop") {
        co_await playback->stop(false);
    }
    // An unknown action, or a seek without a usable position, changes nothing and still gets the
    // current state.
    co_return WebPeerCastAnswer{200, state()};
}

} // namespace parvolan
