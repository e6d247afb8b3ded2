#include "app/services/cast/dlna_session.h"

#include "app/core/async/detached.h"
#include "app/services/cast/dlna_http.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

// What the session's requests need; they may still be under way when the session is dropped.
struct DlnaSession::State {
    QPointer<DlnaSession> self;
    CastTarget target;
    DlnaDevice device;
    std::unique_ptr<QNetworkAccessManager> client;
    std::optional<Millis> pendingSeek;
    bool watchAsking = false;
    bool seenPlaying = false;
    int failures = 0;
    bool ended = false;

    Task<QMap<QString, QString>> transport(QString action, DlnaArguments arguments) const {
        arguments.prepend({QStringLiteral("InstanceID"), QStringLiteral("0")});
        return dlnaAction(client.get(), device.avTransport, DlnaService::kAvTransport, std::move(action),
                          std::move(arguments));
    }
};

namespace {

constexpr int kFailuresToGiveUp = 5;
const Millis kEndSlack{3'000};
// A renderer already this close to the start (it took the place some other way) is left alone.
const Millis kNearEnough{1'000};
const QString kDlnaTag = QStringLiteral("Cast");

DlnaArguments playArguments() {
    return {{QStringLiteral("Speed"), QStringLiteral("1")}};
}

DlnaArguments seekArguments(Millis target) {
    return {{QStringLiteral("Unit"), QStringLiteral("REL_TIME")}, {QStringLiteral("Target"), dlnaClock(target)}};
}

bool stoppedState(const QString& state) {
    return state == QLatin1String("STOPPED") || state == QLatin1String("NO_MEDIA_PRESENT");
}

} // namespace

DlnaSession::DlnaSession(std::shared_ptr<State> state, WallClock clock)
    : CastSession(std::move(clock)), m_state(std::move(state)) {
    m_state->self = this;
}

DlnaSession::~DlnaSession() {
    m_state->ended = true;
    m_state->client.reset();
}

Task<std::unique_ptr<DlnaSession>> DlnaSession::start(CastTarget target, Media media, Options options) {
    if (!target.location)
        throw CastFailed(QStringLiteral("%1 has no address").arg(target.name));
    auto state = std::make_shared<State>();
    state->target = target;
    state->client = makeDlnaClient();
    const QUrl location = *target.location;
    const std::optional<DlnaAnswer> answer =
        co_await dlnaFetch(state->client.get(), location, "GET", QByteArray(), QByteArray(), QByteArray(),
                           options.descriptionLimit, options.descriptionLimit);
    std::optional<DlnaDevice> device;
    if (answer && answer->status == 200)
        device = DlnaDevice::parse(answer->body, *target.location);
    if (!device) {
        state->client.reset();
        throw CastFailed(QStringLiteral("Could not reach %1").arg(target.name));
    }
    state->device = *device;
    std::unique_ptr<DlnaSession> session(new DlnaSession(state, std::move(options.clock)));
    try {
        co_await load(state, media);
        if (state->pendingSeek && media.autoplay && options.startWatchEvery > Millis(0))
            session->watchStart(options.startWatchEvery, options.startWatchFor);
    } catch (const CastFailed&) {
        session->end(std::nullopt);
        throw;
    } catch (const std::exception&) {
        session->end(std::nullopt);
        throw CastFailed(QStringLiteral("%1 could not play this file").arg(target.name));
    }
    co_return session;
}

Task<void> DlnaSession::load(std::shared_ptr<State> state, Media media) {
    try {
        co_await state->transport(QStringLiteral("Stop"), DlnaArguments());
    } catch (const CastFailed&) {
        // A renderer with nothing loaded may refuse to stop.
    }
    const QString metadata = dlnaDidl(media.title, media.contentType, media.mediaAddress);
    const DlnaArguments uri{{QStringLiteral("CurrentURI"), media.mediaAddress},
                            {QStringLiteral("CurrentURIMetaData"), metadata}};
    co_await state->transport(QStringLiteral("SetAVTransportURI"), uri);
    if (media.muteThere)
        co_await mute(state, true);
    if (!state->self)
        throw CastFailed(QStringLiteral("%1 could not play this file").arg(state->target.name));
    CastStatus status;
    status.position = media.startAt;
    status.playing = media.autoplay;
    status.buffering = true;
    // The status says what the renderer was asked: muted when the sound stays here.
    status.muted = media.muteThere;
    state->self->markReported();
    state->self->publish(status);
    if (media.autoplay)
        co_await state->transport(QStringLiteral("Play"), playArguments());
    // Most renderers cannot seek before they play; the first refresh that sees playing does.
    if (media.startAt > Millis(1'000))
        state->pendingSeek = media.startAt;
}

void DlnaSession::watchStart(Millis every, Millis limit) {
    auto ticksLeft = std::make_shared<qint64>(std::max<qint64>(1, limit.count() / every.count()));
    m_startWatch.setInterval(every);
    QObject::connect(&m_startWatch, &QTimer::timeout, this, [this, ticksLeft] {
        if (!m_state->pendingSeek || m_state->ended || --*ticksLeft < 0) {
            // The refreshes take over: the first that sees the renderer playing seeks.
            m_startWatch.stop();
            return;
        }
        if (!m_state->watchAsking)
            startDetached(seekOnceLoaded(m_state), kDlnaTag);
    });
    m_startWatch.start();
}

// A renderer that reports playing before it has read the media's length drops a seek (its
// pipeline has nothing to seek in yet); once the length is known the seek lands.
Task<void> DlnaSession::seekOnceLoaded(std::shared_ptr<State> state) {
    state->watchAsking = true;
    QMap<QString, QString> transportInfo;
    QMap<QString, QString> positionInfo;
    try {
        transportInfo = co_await state->transport(QStringLiteral("GetTransportInfo"), DlnaArguments());
        if (!state->ended)
            positionInfo = co_await state->transport(QStringLiteral("GetPositionInfo"), DlnaArguments());
    } catch (const CastFailed&) {
        // The next tick or refresh asks again.
    }
    state->watchAsking = false;
    if (state->ended || !state->pendingSeek ||
        transportInfo.value(QStringLiteral("CurrentTransportState")) != QLatin1String("PLAYING"))
        co_return;
    const std::optional<Millis> length = dlnaTime(positionInfo.value(QStringLiteral("TrackDuration")));
    if (!length || *length <= Millis(0))
        co_return;
    const Millis target = *state->pendingSeek;
    state->pendingSeek.reset();
    const Millis at = dlnaTime(positionInfo.value(QStringLiteral("RelTime"))).value_or(Millis(0));
    if (at + kNearEnough >= target)
        co_return;
    try {
        co_await state->transport(QStringLiteral("Seek"), seekArguments(target));
    } catch (const CastFailed&) {
        // The next refresh shows where the renderer really is.
    }
}

Task<void> DlnaSession::refresh() {
    return refreshWith(m_state);
}

Task<void> DlnaSession::refreshWith(std::shared_ptr<State> state) {
    if (state->ended)
        co_return;
    QMap<QString, QString> transportInfo;
    QMap<QString, QString> positionInfo;
    try {
        transportInfo = co_await state->transport(QStringLiteral("GetTransportInfo"), DlnaArguments());
        positionInfo = co_await state->transport(QStringLiteral("GetPositionInfo"), DlnaArguments());
    } catch (const CastFailed&) {
        if (state->ended || !state->self)
            co_return;
        if (++state->failures >= kFailuresToGiveUp)
            state->self->end(QStringLiteral("%1 stopped answering").arg(state->target.name));
        co_return;
    }
    if (state->ended || !state->self)
        co_return;
    DlnaSession& self = *state->self;
    state->failures = 0;
    const QString transportState = transportInfo.value(QStringLiteral("CurrentTransportState"));
    const CastStatus before = self.status();
    const Millis read = dlnaTime(positionInfo.value(QStringLiteral("RelTime"))).value_or(before.position);
    const std::optional<Millis> length = dlnaTime(positionInfo.value(QStringLiteral("TrackDuration")));
    const bool playing = transportState == QLatin1String("PLAYING") || transportState == QLatin1String("TRANSITIONING");
    if (transportState == QLatin1String("PLAYING"))
        state->seenPlaying = true;
    if (state->pendingSeek && transportState == QLatin1String("PLAYING")) {
        const Millis target = *state->pendingSeek;
        state->pendingSeek.reset();
        try {
            co_await state->transport(QStringLiteral("Seek"), seekArguments(target));
        } catch (const CastFailed&) {
            // The next refresh shows where the renderer really is.
        }
        co_return;
    }
    // Where the renderer stood by the last report's reckoning, taken before this report resets
    // it: refreshes come seconds apart, so a renderer that played to its end in between was last
    // heard further from the end than the slack.
    const Millis reckoned = self.position();
    self.markReported();
    const bool stopped = stoppedState(transportState);
    const bool ended = state->seenPlaying && stopped && length && *length > Millis(0) &&
                       *length - reckoned < kEndSlack;
    CastStatus next = before;
    next.position = ended ? *length : read;
    if (length && *length > Millis(0))
        next.length = length;
    next.playing = playing;
    next.buffering = transportState == QLatin1String("TRANSITIONING");
    next.ended = ended;
    self.publish(next);
    // A renderer stops by itself only at the end or when someone else took it over.
    if (state->seenPlaying && stopped)
        self.end(std::nullopt);
}

Task<void> DlnaSession::play() {
    const Millis at = position();
    markReported();
    publish(status().copyWith({.position = at, .playing = true}));
    co_await m_state->transport(QStringLiteral("Play"), playArguments());
}

Task<void> DlnaSession::pause() {
    const Millis at = position();
    markReported();
    publish(status().copyWith({.position = at, .playing = false}));
    co_await m_state->transport(QStringLiteral("Pause"), DlnaArguments());
}

Task<void> DlnaSession::seek(Millis target) {
    markReported();
    publish(status().copyWith({.position = target}));
    co_await m_state->transport(QStringLiteral("Seek"), seekArguments(target));
}

Task<void> DlnaSession::setMuted(bool muted) {
    return mute(m_state, muted);
}

Task<void> DlnaSession::mute(std::shared_ptr<State> state, bool muted) {
    if (state->self)
        state->self->publish(state->self->status().copyWith({.muted = muted}));
    if (!state->device.renderingControl)
        co_return;
    const DlnaArguments arguments{{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                  {QStringLiteral("Channel"), QStringLiteral("Master")},
                                  {QStringLiteral("DesiredMute"), muted ? QStringLiteral("1") : QStringLiteral("0")}};
    const QUrl control = *state->device.renderingControl;
    co_await dlnaAction(state->client.get(), control, DlnaService::kRenderingControl, QStringLiteral("SetMute"),
                        arguments);
}

Task<void> DlnaSession::stop() {
    auto state = m_state;
    try {
        co_await state->transport(QStringLiteral("Stop"), DlnaArguments());
    } catch (const CastFailed&) {
        // Ending here does not depend on the renderer agreeing.
    }
    if (state->self)
        state->self->end(std::nullopt);
}

void DlnaSession::end(const std::optional<QString>& error) {
    if (m_state->ended)
        return;
    m_state->ended = true;
    m_startWatch.stop();
    if (error)
        publish(status().copyWith({.error = error}));
    finish();
    m_state->client.reset();
}

} // namespace parvolan
