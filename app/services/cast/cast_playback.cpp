/*
 * Runs one cast against a session on the receiver and, when there is one, a local player. A timer
 * polls the session and, in every mode but `both`, keeps the local player in step with it; pause
 * and seek act on the session first and the local player second. Whether stopped here or closed by
 * the receiver, the cast ends once through finish(), which frees the shared media and settles the
 * local player. The object must be owned by a shared_ptr, since its coroutines hold on to it
 * across waits.
 */
#include "app/services/cast/cast_playback.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/cast_service.h"
#include "app/services/media/video_resume.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace parvolan {

namespace {

const QString kPlaybackTag = QStringLiteral("Cast");

// Drift between the two players that is put right by a seek, and drift small enough to leave.
constexpr qint64 kSeekDrift = 900;
constexpr qint64 kEaseDrift = 150;

VideoResume::Duration micros(Millis value) {
    return std::chrono::duration_cast<VideoResume::Duration>(value);
}

// Failures of a control are the next poll's to show.
Task<void> quietly(Task<void> work) {
    // The work runs detached, so no caller would receive what it throws; the error ends here as a
    // log line.
    try {
        co_await std::move(work);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A cast control failed: %1").arg(QString::fromUtf8(e.what())), kPlaybackTag);
    }
}

} // namespace

CastPlayback::CastPlayback(Parts parts)
    : m_service(parts.service), m_mediaServer(parts.mediaServer), m_resume(parts.resume),
      m_target(std::move(parts.target)), m_session(std::move(parts.session)), m_mode(parts.mode),
      m_path(std::move(parts.path)), m_mediaAddress(std::move(parts.mediaAddress)),
      m_resumeKey(std::move(parts.resumeKey)), m_local(parts.local), m_wantPlaying(parts.autoplay),
      m_releaseSource(std::move(parts.releaseSource)) {
    m_tick.setInterval(parts.tickEvery);
    QObject::connect(&m_tick, &QTimer::timeout, this, &CastPlayback::tick);
    followLocal();
}

void CastPlayback::followLocal() {
    // The old link goes first, so only the current player's closing reaches the service.
    QObject::disconnect(m_localClosing);
    CastLocalPlayer* const player = m_local;
    if (!player)
        return;
    m_localClosing = QObject::connect(player, &CastLocalPlayer::closing, this, [this, player] {
        if (m_service)
            m_service->leaving(player);
    });
}

CastPlayback::~CastPlayback() {
    if (m_session)
        QObject::disconnect(m_session.get(), nullptr, this, nullptr);
    // finish() empties this when it calls it, so it runs here only for a cast that was never
    // finished.
    if (m_releaseSource)
        m_releaseSource();
}

void CastPlayback::begin() {
    QObject::connect(m_session.get(), &CastSession::statusChanged, this, &CastPlayback::changed);
    // Queued, so the cast is ended from the event loop and not inside the session's own signal.
    QObject::connect(m_session.get(), &CastSession::closed, this, &CastPlayback::closedThere, Qt::QueuedConnection);
    // A session that closed before the signal was connected would otherwise go unnoticed. Should
    // both calls arrive, closedThere() ignores the one that finds the cast over.
    if (m_session->isClosed())
        QMetaObject::invokeMethod(this, &CastPlayback::closedThere, Qt::QueuedConnection);
    if (m_mode == CastMode::soundThere && m_local)
        m_local->setVolume(0.0);
    m_tick.start();
}

std::optional<Millis> CastPlayback::length() const {
    if (const std::optional<Millis> reported = m_session->status().length)
        return reported;
    if (m_local && m_local->initialised())
        return m_local->duration();
    return std::nullopt;
}

QString CastPlayback::title() const {
    return QFileInfo(m_path).completeBaseName();
}

void CastPlayback::addOverlay(int delta) {
    // Held at zero, so a removal without a matching addition cannot push the count below it.
    m_overlays = std::max(0, m_overlays + delta);
    emit overlaysChanged();
}

void CastPlayback::tick() {
    if (m_over)
        return;
    ++m_ticks;
    // In the `both` mode no local player has to keep step, so only ticks 3, 6, 9 and so on poll
    // the session.
    if (m_mode != CastMode::both || m_ticks % 3 == 0)
        startDetached(quietly(m_session->refresh()), kPlaybackTag);
    if (m_over)
        return;
    if (m_mode != CastMode::both)
        align();
    if (m_ticks % 5 == 0)
        remember();
    emit changed();
}

void CastPlayback::remember() {
    const std::optional<Millis> known = length();
    // Without a known length nothing is noted, since the resume entry takes the position and the
    // length together.
    if (m_resume && m_resumeKey && known)
        m_resume->note(*m_resumeKey, micros(position()), micros(*known));
}

void CastPlayback::align() {
    CastLocalPlayer* local = m_local;
    if (!local || !local->initialised())
        return;
    const CastStatus status = m_session->status();
    // The local player waits while the receiver buffers or is paused; the first tick that finds it
    // playing again seeks and restarts it below.
    if (status.buffering || !status.playing) {
        if (local->playing())
            local->pause();
        return;
    }
    const Millis there = m_session->position();
    // Positive when the local player is ahead: at +300 ms it slows to 0.94, at -300 ms it runs at
    // 1.06, and within 150 ms it returns to normal speed. Past 900 ms either way it seeks.
    const qint64 drift = (local->position() - there).count();
    if (std::llabs(drift) > kSeekDrift || !local->playing()) {
        local->seek(there);
        setSpeed(1.0);
        if (!local->playing())
            local->play();
    } else if (std::llabs(drift) > kEaseDrift) {
        setSpeed(drift < 0 ? 1.06 : 0.94);
    } else {
        setSpeed(1.0);
    }
}

void CastPlayback::setSpeed(double speed) {
    if (speed == m_speed)
        return;
    m_speed = speed;
    if (m_local)
        m_local->setSpeed(speed);
}

Task<void> CastPlayback::play() {
    // finish() reads this to decide whether the local player goes on playing after the cast.
    m_wantPlaying = true;
    co_await m_session->play();
}

Task<void> CastPlayback::pause() {
    // Keeps the object alive across the wait. m_local is read only afterwards, because it may have
    // been replaced or dropped meanwhile.
    const auto self = shared_from_this();
    m_wantPlaying = false;
    co_await m_session->pause();
    if (self->m_mode != CastMode::both && self->m_local)
        self->m_local->pause();
}

void CastPlayback::toggle() {
    // Goes by the last status the session holds, not by m_wantPlaying.
    startDetached(quietly(m_session->status().playing ? pause() : play()), kPlaybackTag);
}

Task<void> CastPlayback::seek(Millis position) {
    const auto self = shared_from_this();
    Millis target = std::max(Millis(0), position);
    // With a known length of 60000 ms, a seek to 75000 goes to 60000 and one to -5000 goes to 0.
    // Without a length only the lower end is held.
    if (const std::optional<Millis> known = length())
        target = std::min(target, *known);
    co_await m_session->seek(target);
    if (self->m_mode != CastMode::both && self->m_local)
        self->m_local->seek(target);
    emit self->changed();
}

void CastPlayback::skip(Millis offset) {
    startDetached(quietly(seek(position() + offset)), kPlaybackTag);
}

Task<void> CastPlayback::setMuted(bool muted) {
    co_await m_session->setMuted(muted);
}

Task<void> CastPlayback::stop(bool here) {
    co_await finish(here, true);
}

void CastPlayback::attach(CastLocalPlayer* player) {
    // Only a running cast in the `both` mode that has no local player takes a new one; an existing
    // player is not replaced.
    if (m_over || m_mode != CastMode::both || m_local || !player)
        return;
    m_local = player;
    followLocal();
    player->pause();
    emit changed();
}

void CastPlayback::dropLocal() {
    // Emptied first, so whatever the two resets set off already sees no local player.
    const QPointer<CastLocalPlayer> old = std::exchange(m_local, nullptr);
    if (old) {
        old->setSpeed(1.0);
        old->setVolume(1.0);
    }
    emit changed();
}

void CastPlayback::closedThere() {
    if (m_over)
        return;
    const CastStatus status = m_session->status();
    if (m_service) {
        if (status.ended)
            m_service->setNotice(std::nullopt);
        else
            m_service->setNotice(status.error.value_or(QStringLiteral("%1 stopped playing").arg(m_target.name)));
    }
    // A medium that ran to its end leaves nothing to take over, while an early close hands
    // playback to the local player. The receiver is sent no stop, as its session has already
    // closed.
    startDetached(finish(!status.ended, false), kPlaybackTag);
}

Task<void> CastPlayback::finish(bool takeOverHere, bool stopThere) {
    if (m_over)
        co_return;
    const auto self = shared_from_this();
    // Set before the first wait, so a second stop or a close arriving meanwhile returns at once.
    m_over = true;
    m_tick.stop();
    // Status and position are taken before the stop is sent, so the hand-over uses where the
    // receiver was until then.
    const CastStatus last = m_session->status();
    const Millis finalPosition = m_session->position();
    remember();
    // Has to follow remember(), which would otherwise store the end position again.
    if (last.ended && m_resumeKey && m_resume)
        m_resume->forget(*m_resumeKey);
    if (stopThere) {
        try {
            // A receiver that fails to stop is only logged; the clean-up below must still run.
            co_await self->m_session->stop();
        } catch (const std::exception& e) {
            LoggingService::info(QStringLiteral("The receiver did not take the stop: %1").arg(QString::fromUtf8(e.what())),
                                 kPlaybackTag);
        }
    }
    QObject::disconnect(self->m_session.get(), &CastSession::statusChanged, self.get(), &CastPlayback::changed);
    if (self->m_mediaServer)
        self->m_mediaServer->unshare(self->m_mediaAddress);
    if (const std::function<void()> release = std::exchange(self->m_releaseSource, nullptr))
        release();
    const QPointer<CastLocalPlayer> local = std::exchange(self->m_local, nullptr);
    if (local && local->initialised()) {
        local->setSpeed(1.0);
        local->setVolume(1.0);
        if (last.ended) {
            local->pause();
            if (const std::optional<Millis> end = local->duration())
                local->seek(*end);
        } else if (takeOverHere) {
            local->seek(finalPosition);
            // A cast that was paused, whether from here or on the receiver, stays paused when the
            // local player takes over.
            if (self->m_wantPlaying && last.playing)
                local->play();
            else
                local->pause();
        } else {
            local->pause();
        }
    }
    // The service may let go of this cast here; `self` keeps it alive for the last signal.
    if (self->m_service)
        self->m_service->clearCurrent(self.get());
    emit self->changed();
}

} // namespace parvolan
