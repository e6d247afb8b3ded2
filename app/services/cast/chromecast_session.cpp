/*
 * Drives one receiver from connection to end. start() connects the channel, creates the session
 * and runs open(), which launches the application, connects to its transport and loads the media;
 * each of those two requests waits in ask() until onMessage() finds its answer. Later controls are
 * sent without waiting, and their effect comes back as status messages. Coroutines and the session
 * share one State, whose ended flag is checked after waits and before sends. Whichever way a
 * running session closes, end() does the work once.
 */
#include "app/services/cast/chromecast_session.h"

#include "app/core/async/deadline.h"
#include "toolkit/completer.h"

#include <QPointer>

#include <QCoroTimer>

namespace parvolan {

namespace {

struct Pending {
    // Copies share one result: ask() waits on its own copy while onMessage() or failPending()
    // completes the one in the hash.
    toolkit::Completer<QJsonObject> answer;
    // Without a test, the first message that carries the request id answers.
    std::function<bool(const QJsonObject&)> test;
};

QJsonObject castCommand(const char* type) {
    return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}};
}

// The receiver counts in seconds with a fraction: 90500 ms becomes 90.5.
double castSeconds(Millis position) {
    return double(position.count()) / 1000.0;
}

} // namespace

// What the session's coroutines need; they may outlive the session object.
struct ChromecastSession::State {
    // Turns null when the session is destroyed, so a coroutine that resumes later must test it
    // before use.
    QPointer<ChromecastSession> self;
    CastTarget target;
    ChromecastSession::Options options;
    std::unique_ptr<CastChannel> channel;
    // Built on *channel and declared after it, so it is destroyed first.
    std::unique_ptr<CastHeartbeat> heartbeat;
    QHash<int, Pending> pending;
    std::optional<QString> sessionId;
    // Set once the application has launched; receiver statuses are checked for a takeover from
    // then on.
    std::optional<QString> transportId;
    std::optional<qint64> mediaSessionId;
    // Raised before use, so the first id is 1 and 0 stays free for messages that answer no
    // request.
    int requests = 0;
    bool ended = false;

    int nextRequest() { return ++requests; }
    QString sentence(const char* pattern) const { return QString::fromLatin1(pattern).arg(target.name); }

    // Fails every request still waiting: nothing more will answer it.
    void failPending() {
        // The hash is emptied before anything completes, because a woken ask() removes its own id
        // and must not change the hash under this loop.
        QHash<int, Pending> waiting = std::exchange(pending, {});
        for (Pending& entry : waiting)
            entry.answer.completeError(std::make_exception_ptr(CastFailed(sentence("%1 went away"))));
    }
};

ChromecastSession::ChromecastSession(std::shared_ptr<State> state, WallClock clock)
    : CastSession(std::move(clock)), m_state(std::move(state)) {
    m_state->self = this;
}

ChromecastSession::~ChromecastSession() {
    const auto state = m_state;
    // Set before the waiting requests fail, so that a coroutine they wake sees the end and sends
    // nothing more.
    state->ended = true;
    if (state->heartbeat)
        state->heartbeat->stop();
    if (state->channel) {
        // Without this, close() could report closed back into an object that is being destroyed.
        QObject::disconnect(state->channel.get(), nullptr, this, nullptr);
        state->channel->close();
    }
    state->failPending();
}

Task<std::unique_ptr<ChromecastSession>> ChromecastSession::start(CastTarget target, Media media, Options options) {
    if (!target.host)
        throw CastFailed(QStringLiteral("This TV has no address"));
    auto state = std::make_shared<State>();
    state->target = target;
    state->options = options;
    const QString host = target.host->toString();
    CastChannel::Options channelOptions;
    channelOptions.connectTimeout = options.connectLimit;
    channelOptions.clock = options.clock;
    try {
        state->channel = co_await CastChannel::connect(host, quint16(target.port), channelOptions);
    } catch (const std::exception&) {
        throw CastFailed(state->sentence("Could not reach %1"));
    }
    // The constructor is private, which rules out make_unique. From here on state->self points to
    // the session.
    std::unique_ptr<ChromecastSession> session(new ChromecastSession(state, options.clock));
    std::exception_ptr failure;
    try {
        co_await open(state, media);
    } catch (...) {
        failure = std::current_exception();
    }
    // end() runs before the exception goes on, so the heartbeat stops and the channel closes even
    // though the caller gets no session. The unique_ptr then destroys the object.
    if (failure) {
        if (state->self)
            state->self->end(std::nullopt);
        std::rethrow_exception(failure);
    }
    co_return session;
}

Task<void> ChromecastSession::open(std::shared_ptr<State> state, Media media) {
    ChromecastSession* self = state->self;
    CastChannel* channel = state->channel.get();
    // The signals are connected before the heartbeat starts and LAUNCH goes out, so no early
    // answer or loss is missed.
    QObject::connect(channel, &CastChannel::messageReceived, self, &ChromecastSession::onMessage);
    QObject::connect(channel, &CastChannel::closed, self, [self] { self->end(std::nullopt); });
    state->heartbeat = std::make_unique<CastHeartbeat>(
        *channel, state->target.name,
        CastHeartbeat::Options{.interval = state->options.beat, .silence = state->options.silence,
                               .clock = state->options.clock});
    QObject::connect(state->heartbeat.get(), &CastHeartbeat::lost, self,
                     [self](const QString& error) { self->end(error); });
    // Sends CONNECT to the platform receiver and starts the beat.
    state->heartbeat->start();

    QJsonObject launch = castCommand("LAUNCH");
    launch.insert(QStringLiteral("appId"), kMediaApp);
    // The launch is answered by any message that lists the media application with a transport,
    // whatever its request id. A status that does not list it yet leaves the request waiting until
    // launchLimit.
    const std::function<bool(const QJsonObject&)> launched = [](const QJsonObject& json) {
        return chromecast::mediaAppIn(json).has_value();
    };
    const QJsonObject status =
        co_await ask(state, kReceiverNs, launch, state->options.launchLimit, CastChannel::kReceiver, launched);
    const std::optional<QJsonObject> app = chromecast::mediaAppIn(status);
    const QString transport = app ? app->value(QStringLiteral("transportId")).toString() : QString();
    if (transport.isEmpty())
        throw CastFailed(state->sentence("%1 did not start"));
    state->transportId = transport;
    if (app->value(QStringLiteral("sessionId")).isString())
        state->sessionId = app->value(QStringLiteral("sessionId")).toString();
    // The session may have ended between the answer's arrival and this coroutine's resumption.
    if (state->ended)
        throw CastFailed(state->sentence("%1 went away"));
    // The application is an endpoint of its own and needs its own CONNECT before it takes media
    // messages.
    state->channel->send(CastHeartbeat::kConnectionNs, castCommand("CONNECT"), transport);

    // Muting comes before LOAD so that the media does not start aloud.
    if (media.muteThere && state->self)
        co_await state->self->setMuted(true);
    if (state->ended)
        throw CastFailed(state->sentence("%1 went away"));

    QJsonObject metadata{{QStringLiteral("metadataType"), 0}, {QStringLiteral("title"), media.title}};
    QJsonObject described{{QStringLiteral("contentId"), media.mediaAddress},
                          {QStringLiteral("contentType"), media.contentType},
                          {QStringLiteral("streamType"), QStringLiteral("BUFFERED")},
                          {QStringLiteral("metadata"), metadata}};
    QJsonObject load = castCommand("LOAD");
    load.insert(QStringLiteral("sessionId"), state->sessionId.value_or(QString()));
    load.insert(QStringLiteral("autoplay"), media.autoplay);
    load.insert(QStringLiteral("currentTime"), castSeconds(media.startAt));
    load.insert(QStringLiteral("media"), described);
    // An empty function has no test, so the reply is matched by its request id.
    const std::function<bool(const QJsonObject&)> byRequest;
    const QJsonObject reply = co_await ask(state, kMediaNs, load, state->options.loadLimit, transport, byRequest);
    const QString type = reply.value(QStringLiteral("type")).toString();
    // onMessage() takes in a status before it completes the request, so a successful load has
    // already set mediaSessionId here. A reply that left it unset counts as a failure whatever its
    // type.
    if (type == QLatin1String("LOAD_FAILED") || type == QLatin1String("LOAD_CANCELLED") ||
        type == QLatin1String("INVALID_REQUEST") || !state->mediaSessionId)
        throw CastFailed(state->sentence("%1 could not play this file"));
}

// Sends a request and suspends until onMessage() completes it, the limit passes or the session
// ends; the last two throw CastFailed. It is static and holds the shared State, so it can finish
// after the session object is gone.
Task<QJsonObject> ChromecastSession::ask(std::shared_ptr<State> state, QString ns, QJsonObject payload, Millis limit,
                                         QString destination, std::function<bool(const QJsonObject&)> answers) {
    if (state->ended || !state->channel)
        throw CastFailed(state->sentence("%1 went away"));
    const int id = state->nextRequest();
    Pending entry{toolkit::Completer<QJsonObject>(), std::move(answers)};
    toolkit::Completer<QJsonObject> answer = entry.answer;
    // Registered before the send, so an answer finds its entry however soon it comes.
    state->pending.insert(id, entry);
    payload.insert(QStringLiteral("requestId"), id);
    state->channel->send(ns, payload, destination);
    const std::exception_ptr late = std::make_exception_ptr(CastFailed(state->sentence("%1 did not answer")));
    std::exception_ptr failure;
    QJsonObject result;
    try {
        result = co_await withDeadline(answer, limit, late);
    } catch (...) {
        // The failure is held back so that the entry is removed on both paths; an answer that
        // comes after the deadline then finds nothing to complete.
        failure = std::current_exception();
    }
    state->pending.remove(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

void ChromecastSession::onMessage(const CastMessage& message) {
    // Handling a status can end the session, so the rest of the method works on this copy and not
    // on members.
    const auto state = m_state;
    if (state->ended)
        return;
    const QJsonObject json = message.json();
    const QString type = json.value(QStringLiteral("type")).toString();
    // Only a CLOSE from our application's transport ends the session here; one from another source
    // falls through.
    if (message.ns == CastHeartbeat::kConnectionNs && type == QLatin1String("CLOSE") && state->transportId &&
        message.source == *state->transportId) {
        end(std::nullopt);
        return;
    }
    if (message.ns == kReceiverNs)
        onReceiverStatus(json);
    else if (message.ns == kMediaNs)
        onMediaStatus(json);
    // Answers go out after the status is taken, so that a waiting start sees what it said.
    const std::optional<qint64> request = chromecast::integerIn(json.value(QStringLiteral("requestId")));
    // Answers are gathered first and completed after the loop, since a resumed ask() removes its
    // entry from pending while the iterator would still be in use.
    QList<std::pair<toolkit::Completer<QJsonObject>, std::exception_ptr>> answered;
    for (auto it = state->pending.cbegin(); it != state->pending.cend(); ++it) {
        const Pending& entry = it.value();
        // Id 0 marks a message the receiver sent unasked, so it matches no request.
        const bool same = request && *request != 0 && *request == it.key();
        if (entry.test) {
            if (entry.test(json))
                answered.append({entry.answer, nullptr});
            else if (same && type.endsWith(QLatin1String("ERROR")))
                answered.append({entry.answer, std::make_exception_ptr(CastFailed(state->sentence("%1 said no")))});
        } else if (same) {
            answered.append({entry.answer, nullptr});
        }
    }
    for (auto& [answer, failure] : answered) {
        if (failure)
            answer.completeError(failure);
        else
            answer.complete(json);
    }
}

void ChromecastSession::onReceiverStatus(const QJsonObject& json) {
    const std::optional<chromecast::ReceiverReading> reading =
        chromecast::readReceiverStatus(json, status(), m_state->sessionId, m_state->transportId.has_value());
    if (!reading)
        return;
    // An unchanged status is not published again.
    if (reading->status != status())
        publish(reading->status);
    if (reading->takenOver)
        end(std::nullopt);
}

void ChromecastSession::onMediaStatus(const QJsonObject& json) {
    const std::optional<chromecast::MediaReading> reading = chromecast::readMediaStatus(json, status());
    if (!reading)
        return;
    if (reading->mediaSessionId)
        m_state->mediaSessionId = *reading->mediaSessionId;
    // Runs for each media status, even one that changes nothing. A receiver status does not call
    // it, as it carries no position.
    markReported();
    CastStatus next = reading->status;
    // The error travels in the published status, because end() below is called without one.
    if (reading->failed)
        next.error = m_state->sentence("%1 could not play this file");
    publish(next);
    if (reading->ends)
        end(std::nullopt);
}

void ChromecastSession::sendMedia(QJsonObject command) {
    const auto state = m_state;
    // A control given before the media has loaded or after the end is dropped silently.
    if (state->ended || !state->channel || !state->transportId || !state->mediaSessionId)
        return;
    // JSON numbers are doubles; integerIn() accepted the id only within the range they hold
    // exactly.
    command.insert(QStringLiteral("mediaSessionId"), double(*state->mediaSessionId));
    // The id is not entered in pending, so nobody waits for the reply; it acts through
    // onMediaStatus() alone.
    command.insert(QStringLiteral("requestId"), state->nextRequest());
    state->channel->send(kMediaNs, command, *state->transportId);
}

Task<void> ChromecastSession::play() {
    sendMedia(castCommand("PLAY"));
    co_return;
}

Task<void> ChromecastSession::pause() {
    sendMedia(castCommand("PAUSE"));
    co_return;
}

Task<void> ChromecastSession::seek(Millis position) {
    markReported();
    // The target position shows at once, as buffering, and the receiver's next media status
    // replaces it.
    publish(status().copyWith({.position = position, .buffering = true}));
    QJsonObject command = castCommand("SEEK");
    command.insert(QStringLiteral("currentTime"), castSeconds(position));
    // publish() above left playing as it was, so paused media stays paused after the seek.
    command.insert(QStringLiteral("resumeState"),
                   status().playing ? QStringLiteral("PLAYBACK_START") : QStringLiteral("PLAYBACK_PAUSE"));
    sendMedia(command);
    co_return;
}

Task<void> ChromecastSession::setMuted(bool muted) {
    const auto state = m_state;
    // Shown before the receiver confirms it; a later receiver status carries the real value.
    publish(status().copyWith({.muted = muted}));
    if (state->ended || !state->channel)
        co_return;
    QJsonObject command = castCommand("SET_VOLUME");
    command.insert(QStringLiteral("volume"), QJsonObject{{QStringLiteral("muted"), muted}});
    command.insert(QStringLiteral("requestId"), state->nextRequest());
    // Addressed to the receiver and not to the application, so it needs no media session and
    // open() can use it before LOAD.
    state->channel->send(kReceiverNs, command);
}

Task<void> ChromecastSession::refresh() {
    const auto state = m_state;
    if (state->ended || !state->channel || !state->transportId)
        co_return;
    QJsonObject command = castCommand("GET_STATUS");
    // Without a media session id the request goes out unrestricted, which lets it work before one
    // is known.
    if (state->mediaSessionId)
        command.insert(QStringLiteral("mediaSessionId"), double(*state->mediaSessionId));
    command.insert(QStringLiteral("requestId"), state->nextRequest());
    state->channel->send(kMediaNs, command, *state->transportId);
}

Task<void> ChromecastSession::stop() {
    const auto state = m_state;
    if (state->sessionId && !state->ended && state->channel) {
        QJsonObject command = castCommand("STOP");
        command.insert(QStringLiteral("sessionId"), *state->sessionId);
        command.insert(QStringLiteral("requestId"), state->nextRequest());
        state->channel->send(kReceiverNs, command);
        // Closing right after the send could cut off the STOP. The session may be destroyed during
        // this sleep, so what follows goes through state and not through this.
        co_await QCoro::sleepFor(state->options.stopGrace);
    }
    // The receiver's own status may have ended the session meanwhile; end() then returns at once.
    if (state->self)
        state->self->end(std::nullopt);
}

void ChromecastSession::beat() {
    if (m_state->heartbeat)
        m_state->heartbeat->beat();
}

// Closes the session once, whatever the cause: a stop, a lost heartbeat, a closed channel, a
// takeover or finished media. A given error is published before finish().
void ChromecastSession::end(const std::optional<QString>& error) {
    const auto state = m_state;
    if (state->ended)
        return;
    // Set first, so that calls coming back in from publish(), failPending() or finish() return
    // early.
    state->ended = true;
    if (error)
        publish(status().copyWith({.error = error}));
    if (state->heartbeat)
        state->heartbeat->stop();
    // Disconnected before close(), so that the channel's closed signal does not lead back here.
    if (state->channel)
        QObject::disconnect(state->channel.get(), nullptr, this, nullptr);
    state->failPending();
    finish();
    // After finish() only the local state is used, which keeps the channel alive even if the
    // session is released there.
    if (state->channel)
        state->channel->close();
}

} // namespace parvolan
