/*
 * Plays media on another device through its peer client: one request opens the cast and yields an
 * id, which later commands and state polls carry. Starting a session shows a guessed status and
 * polls once; after that each answered poll replaces the status with what the device reports.
 * Commands show their effect here first and are sent afterwards. The coroutines work on a shared
 * state and check it again after a wait, so the session may be destroyed while a request is under
 * way. A cast finishes once, and later commands and polls then do nothing.
 */
#include "app/services/peer/features/cast/parvolan_cast_session.h"

#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/cast/cast_feature.h"

#include <QUrlQuery>

#include <cmath>

namespace parvolan {

namespace {

using std::chrono::milliseconds;

// Counts misses in a row, since an answered poll sets the count back to 0: four failed polls leave
// the cast running, the fifth ends it.
constexpr int kMissesToGiveUp = 5;
const milliseconds kOpenLimit{75'000};
const milliseconds kControlLimit{8'000};

} // namespace

Task<QString> PeerCastCalls::open(SecurePeerClient& client, QJsonObject request) {
    if (!client.peerFeatures().contains(CastFeature::kWord))
        throw FileSystemException(QStringLiteral("The other device has an older Parvolan. Update Parvolan there."));
    const QJsonObject answer = co_await client.post(QStringLiteral("/cast/open"), std::move(request), kOpenLimit);
    const QJsonValue id = answer.value(QStringLiteral("id"));
    // A missing, non-string or empty id is refused here, because the control and state requests
    // are addressed by it.
    if (!id.isString() || id.toString().isEmpty())
        throw FileSystemException(QStringLiteral("The cast did not start"));
    co_return id.toString();
}

Task<QJsonObject> PeerCastCalls::control(SecurePeerClient& client, QString id, QJsonObject command) {
    // Replaces an "id" the command may already hold, so the id passed in wins.
    command.insert(QStringLiteral("id"), id);
    QJsonObject answer = co_await client.post(QStringLiteral("/cast/control"), std::move(command), kControlLimit);
    co_return answer;
}

Task<QJsonObject> PeerCastCalls::state(SecurePeerClient& client, QString id) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), id);
    QJsonObject answer = co_await client.json(QStringLiteral("/cast/state"), std::nullopt, query, kControlLimit);
    co_return answer;
}

// Shared by the session and its running coroutines, so it can outlive the session. Both pointers
// are weak: self turns null once the session is destroyed, and client turns null when the
// connection's object goes, which refresh treats as the end of the cast.
struct ParvolanCastSession::State {
    QPointer<ParvolanCastSession> self;
    CastTarget target;
    QPointer<SecurePeerClient> client;
    QString id;
    int failures = 0;
    bool ended = false;
};

ParvolanCastSession::ParvolanCastSession(std::shared_ptr<State> state, WallClock clock)
    : CastSession(std::move(clock)), m_state(std::move(state)) {
    m_state->self = this;
}

ParvolanCastSession::~ParvolanCastSession() {
    // A coroutine that resumes after this sees ended and leaves without touching the session.
    m_state->ended = true;
}

const QString& ParvolanCastSession::id() const {
    return m_state->id;
}

int ParvolanCastSession::failures() const {
    return m_state->failures;
}

Task<std::unique_ptr<ParvolanCastSession>> ParvolanCastSession::start(CastTarget target,
                                                                      QPointer<SecurePeerClient> client, Media media,
                                                                      Options options) {
    if (!client)
        throw CastFailed(QStringLiteral("%1 is not connected").arg(target.name));
    QJsonObject request{{QStringLiteral("media"), media.media.toString()},
                        {QStringLiteral("title"), media.title},
                        {QStringLiteral("type"), media.contentType},
                        {QStringLiteral("mode"), castModeName(media.mode)},
                        {QStringLiteral("at"), double(media.at.count())},
                        {QStringLiteral("autoplay"), media.autoplay}};
    QString id;
    // The handlers only choose the sentence, and one throw after them turns it into CastFailed.
    std::optional<QString> sentence;
    try {
        // Nothing suspends between the null check above and this dereference, so the client is
        // still there.
        id = co_await PeerCastCalls::open(*client, std::move(request));
    } catch (const PeerRequestException& e) {
        sentence = e.status() == 403 ? QStringLiteral("%1 said no").arg(target.name) : e.message();
    } catch (const PeerAccessException& e) {
        sentence = e.message();
    } catch (const FileSystemException& e) {
        sentence = e.message();
    } catch (const PeerNetworkException& e) {
        // Rethrown as it is, so a caller can tell a time-out from the CastFailed cases.
        if (e.kind() == PeerNetworkException::Kind::timeout)
            throw;
        sentence = QStringLiteral("Could not reach %1").arg(target.name);
    }
    if (sentence)
        throw CastFailed(*sentence);
    auto state = std::make_shared<State>();
    state->target = target;
    state->client = client;
    state->id = id;
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<ParvolanCastSession> session(new ParvolanCastSession(state, options.clock));
    // A guess that stands until the device answers: a cast opened at 90 s with autoplay shows 90
    // s, playing and buffering.
    CastStatus first;
    first.position = media.at;
    first.playing = media.autoplay;
    first.buffering = true;
    session->show(first);
    // Polls before the session is handed out. A failure here does not fail the start but counts as
    // the first miss, and a device that already reports the cast over makes this return a session
    // that has ended.
    co_await session->refresh();
    co_return session;
}

void ParvolanCastSession::show(const CastStatus& status) {
    markReported();
    publish(status);
}

Task<void> ParvolanCastSession::refresh() {
    // Keeps the state alive across the wait below; m_state must not be read after it until the
    // session is known to exist.
    const auto state = m_state;
    if (state->ended)
        co_return;
    // Without a client there is nothing left to poll, so the cast ends at once instead of counting
    // up to kMissesToGiveUp.
    if (!state->client) {
        end(QStringLiteral("%1 stopped answering").arg(state->target.name));
        co_return;
    }
    QJsonObject answer;
    bool gone = false;
    bool failed = false;
    try {
        answer = co_await PeerCastCalls::state(*state->client, state->id);
    } catch (const PeerRequestException& e) {
        // 404 is read as the device no longer having this cast, which ends it without an error.
        // Other statuses count as misses.
        gone = e.status() == 404;
        failed = !gone;
    } catch (const std::exception&) {
        failed = true;
    }
    // During the wait stop may have ended the cast or the session may have been destroyed. A late
    // answer is then dropped.
    if (state->ended || !state->self)
        co_return;
    ParvolanCastSession& self = *state->self;
    if (gone) {
        self.end(std::nullopt);
        co_return;
    }
    if (failed) {
        if (++state->failures >= kMissesToGiveUp)
            self.end(QStringLiteral("%1 stopped answering").arg(state->target.name));
        co_return;
    }
    state->failures = 0;
    // The sender reads the other device's word, held to sane values.
    CastStatus next = CastStatus::fromJson(answer);
    // Only a whole JSON number is accepted as the position: 1500 passes, while 1500.5, "1500" or a
    // missing value give 0.
    const QJsonValue position = answer.value(QStringLiteral("position"));
    if (!position.isDouble() || position.toDouble() != std::floor(position.toDouble()))
        next.position = Millis(0);
    // Only a JSON true counts as set; a missing value, 1 or "true" reads as false.
    const auto flag = [&answer](const char* key) { return answer.value(QLatin1String(key)) == QJsonValue(true); };
    next.playing = flag("playing");
    next.buffering = flag("buffering");
    next.ended = flag("ended");
    next.muted = flag("muted");
    // A device that could not play the media says so and stays where it is: read as paused, the
    // cast would wait there for good. It ends with the device's words, and this device takes over.
    if (next.error && !next.error->isEmpty()) {
        self.end(next.error);
        co_return;
    }
    // Shown before the end below, so the last reported status is out when the session finishes.
    self.show(next);
    if (answer.value(QStringLiteral("over")) == QJsonValue(true) || next.ended)
        self.end(std::nullopt);
}

// Static and given the state by value, so nothing after the wait depends on the session. A failed
// command is not counted in failures; only polls are.
Task<void> ParvolanCastSession::send(std::shared_ptr<State> state, QJsonObject command) {
    if (state->ended || !state->client)
        co_return;
    try {
        co_await PeerCastCalls::control(*state->client, state->id, std::move(command));
    } catch (const std::exception&) {
        // The next poll shows how things really stand there.
    }
}

Task<void> ParvolanCastSession::play() {
    if (m_state->ended)
        co_return;
    // Shown before the request goes out, so the change is visible without waiting for the device.
    // The position is taken from position() at this moment, not from the last status.
    show(status().copyWith({.position = position(), .playing = true}));
    const QJsonObject command{{QStringLiteral("do"), QStringLiteral("play")}};
    co_await send(m_state, command);
}

Task<void> ParvolanCastSession::pause() {
    if (m_state->ended)
        co_return;
    show(status().copyWith({.position = position(), .playing = false}));
    const QJsonObject command{{QStringLiteral("do"), QStringLiteral("pause")}};
    co_await send(m_state, command);
}

Task<void> ParvolanCastSession::seek(Millis position) {
    if (m_state->ended)
        co_return;
    // Leaves the playing flag as it was. The command carries whole milliseconds, so a seek to 1:30
    // sends 90000.
    show(status().copyWith({.position = position}));
    const QJsonObject command{{QStringLiteral("do"), QStringLiteral("seek")},
                              {QStringLiteral("at"), double(position.count())}};
    co_await send(m_state, command);
}

Task<void> ParvolanCastSession::setMuted(bool muted) {
    if (m_state->ended)
        co_return;
    show(status().copyWith({.muted = muted}));
    const QJsonObject command{{QStringLiteral("do"), QStringLiteral("mute")}, {QStringLiteral("muted"), muted}};
    co_await send(m_state, command);
}

Task<void> ParvolanCastSession::stop() {
    const auto state = m_state;
    if (state->ended)
        co_return;
    const QJsonObject command{{QStringLiteral("do"), QStringLiteral("stop")}};
    // send swallows failures, so the session ends here even when the device could not be told. If
    // a poll ended it during the wait, the call to end below does nothing.
    co_await send(state, command);
    if (state->self)
        state->self->end(std::nullopt);
}

void ParvolanCastSession::end(const std::optional<QString>& error) {
    if (m_state->ended)
        return;
    // Set before anything is published, so a listener that calls back into the session finds it
    // ended. Without an error the last status stays as it is.
    m_state->ended = true;
    if (error)
        publish(status().copyWith({.error = error}));
    finish();
}

} // namespace parvolan
