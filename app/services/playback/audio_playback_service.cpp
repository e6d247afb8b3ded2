/*
 * Plays one audio track at a time, from a local file, a private copy of it or a remote stream. An
 * open goes through openTrack, which queues behind a running load, and then load, which clears the
 * old track, makes a player and waits for it to initialise. The coroutines share a State that can
 * outlive the service, and after waiting they compare counters in it to see whether they are still
 * wanted. Whoever takes the player, hold and copy folder out of the state must release them, the
 * player first.
 */
#include "app/services/playback/audio_playback_service.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/transfers/peer_streams.h"
#include "app/services/transfers/private_temp.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace parvolan {

// Finds no stream and gives an empty hold, which is why users of hold test the function before
// calling it.
RemoteStreamLookup RemoteStreamLookup::none() {
    return {[](const QString&) -> std::optional<QUrl> { return std::nullopt; },
            [](const QString&) -> std::function<void()> { return {}; }};
}

// Both functions capture the streams by reference, so these must outlive the lookup and any State
// holding it.
RemoteStreamLookup RemoteStreamLookup::over(PeerStreams& streams) {
    return {[&streams](const QString& path) { return streams.uriFor(path); },
            [&streams](const QString& path) { return streams.hold(path); }};
}

// Held by shared_ptr, so a suspended open keeps it alive after the service is gone.
struct AudioPlaybackService::State {
    // Becomes null with the service, which turns notify into a no-op for opens still running.
    QPointer<AudioPlaybackService> owner;
    Options options;
    SpeakerTurns* speaker = nullptr;
    std::shared_ptr<MediaPlayer> controller;
    // The path the caller asked for. playingPath is what the player reads, which differs when a
    // copy is played.
    std::optional<QString> requestedPath;
    std::optional<QString> playingPath;
    QString copyDir;
    // Lets go of the hold on a remote stream; empty for local files.
    std::function<void()> release;
    int viewers = 0;
    // Set while a load runs; later opens wait on it and loading() reports it.
    std::optional<toolkit::Completer<void>> pendingLoad;
    // Names the load that may still change the state. stop and the destructor raise it to cancel a
    // running load; an open raises it only after its wait for the earlier one.
    int generation = 0;
    // Raised by each open and by stop, so of several queued opens only the newest goes on.
    int openTicket = 0;
    int reopenTicket = 0;
    std::optional<toolkit::Completer<void>> initWaiter;
    bool swept = false;

    // The signal is queued, so listeners run from the event loop and not in the middle of a state
    // change.
    void notify() {
        if (owner)
            QMetaObject::invokeMethod(owner.data(), &AudioPlaybackService::changed, Qt::QueuedConnection);
    }
};

namespace {

using State = AudioPlaybackService::State;
using StatePtr = std::shared_ptr<State>;

void deleteFolder(const QString& folder) {
    // An empty path must stop here, since QDir takes it as the current directory and would delete
    // that.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

Task<void> deleteFolderInWorker(QString folder) {
    if (folder.isEmpty())
        co_return;
    auto deleting = inWorker([folder] { deleteFolder(folder); });
    co_await std::move(deleting);
}

// Waits for the initialisation of `player` and completes `done` with how it ended.
Task<void> initialiseInto(std::shared_ptr<MediaPlayer> player, toolkit::Completer<void> done) {
    try {
        auto initialising = player->initialize();
        co_await std::move(initialising);
        done.complete();
    } catch (...) {
        done.completeError(std::current_exception());
    }
}

// Takes the track out of the service, then lets go of its player, hold and copy.
Task<void> clear(StatePtr s) {
    // Everything is moved out before the first co_await, so a second clear running meanwhile finds
    // nothing to release twice.
    std::shared_ptr<MediaPlayer> player = std::exchange(s->controller, nullptr);
    QString folder = std::exchange(s->copyDir, QString());
    std::function<void()> release = std::exchange(s->release, nullptr);
    std::optional<toolkit::Completer<void>> waiter = std::exchange(s->initWaiter, std::nullopt);
    s->requestedPath.reset();
    s->playingPath.reset();
    // Wakes a load still waiting for initialisation; it then finds its player is no longer the
    // controller and ends quietly.
    if (waiter)
        waiter->complete();
    s->notify();
    // The player goes before the hold and the folder, because it may still be reading from either.
    if (player)
        player->dispose();
    if (release)
        release();
    co_await deleteFolderInWorker(std::move(folder));
}

struct Copied {
    QString folder;
    QString file;
};

// A private copy of `path` in a new "track-" folder; none (and no folder) when copying fails.
std::optional<Copied> copyForPlayback(const QString& path, const QString& copies) {
    if (copies.isEmpty() || !QDir().mkpath(copies))
        return std::nullopt;
    QTemporaryDir folder(copies + QStringLiteral("/track-XXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    // The file name is kept, so the copy has the same extension as the original.
    const QString target = folder.filePath(QFileInfo(path).fileName());
    if (!QFile::copy(path, target))
        return std::nullopt; // the folder goes with `folder`
    // From here the caller owns the folder and has to delete it; until this line each early return
    // removes it.
    folder.setAutoRemove(false);
    return Copied{folder.path(), target};
}

// Removes leftover copies. Only folders with the "track-" prefix used by copyForPlayback are
// touched, so anything else in there stays.
void sweep(const QString& copies, const QString& current) {
    const QDir dir(copies);
    if (!dir.exists())
        return;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.fileName().startsWith(QLatin1String("track-")) && entry.absoluteFilePath() != current)
            deleteFolder(entry.absoluteFilePath());
    }
}

bool playsFromCopy(const QString& path, const QStringList& roots) {
    for (const QString& root : roots) {
        if (!root.isEmpty() && paths::isWithin(path, root))
            return true;
    }
    return false;
}

Task<void> load(StatePtr s, QString path, int generation, bool autoplay, int speakerMark) {
    // The old track is gone before the new one is made, so a failed load leaves nothing playing.
    co_await clear(s);
    if (generation != s->generation)
        co_return;
    s->requestedPath = path;
    if (!s->swept) {
        // Set before the co_await so the sweep runs once per service, and placed ahead of the
        // copying below so that it cannot delete the new folder.
        s->swept = true;
        auto sweeping = inWorker([copies = s->options.copies, current = s->copyDir] { sweep(copies, current); });
        co_await std::move(sweeping);
    }
    std::shared_ptr<MediaPlayer> player;
    QString folder;
    QString reads = path;
    std::function<void()> release;
    if (const std::optional<QUrl> remote = s->options.remote.uriFor(path)) {
        // The hold is taken before the player is made, so the stream is already held when the
        // player gets its address.
        release = s->options.remote.hold(path);
        player = s->options.makePlayer(*remote);
    } else {
        // When the copy fails, reads still names the original and that is played instead.
        if (playsFromCopy(path, s->options.copyFrom)) {
            auto copying = inWorker([path, copies = s->options.copies] { return copyForPlayback(path, copies); });
            const std::optional<Copied> copy = co_await std::move(copying);
            if (copy) {
                folder = copy->folder;
                reads = copy->file;
            }
        }
        player = s->options.makePlayer(QUrl::fromLocalFile(reads));
    }
    // A stop may have come during the copying. Nothing is in the state yet, so clear cannot know
    // of these and they are released here.
    if (generation != s->generation) {
        player->dispose();
        if (release)
            release();
        co_await deleteFolderInWorker(folder);
        co_return;
    }
    s->controller = player;
    s->playingPath = reads;
    s->copyDir = folder;
    s->release = release;
    toolkit::Completer<void> waiter;
    // The waiter is kept in the state so that clear or the destructor can end the wait even if the
    // player never finishes initialising.
    s->initWaiter = waiter;
    startDetached(initialiseInto(player, waiter), QStringLiteral("AudioPlaybackService"));
    std::exception_ptr failure;
    try {
        co_await waiter;
    } catch (...) {
        failure = std::current_exception();
    }
    // The ids are compared so that a waiter put there by a later load is not removed.
    if (s->initWaiter && s->initWaiter->id() == waiter.id())
        s->initWaiter.reset();
    if (failure) {
        // While the player is still the controller the state owns it, so clear releases it along
        // with the hold and copy.
        if (s->controller == player) {
            co_await clear(s);
        } else {
            player->dispose();
            if (release)
                release();
            co_await deleteFolderInWorker(folder);
        }
        std::rethrow_exception(failure);
    }
    if (generation != s->generation || s->controller != player)
        co_return;
    // The mark was read when the open was asked for. If it was 3 then and is 4 now, a video took
    // the speaker meanwhile, so the track is loaded but stays silent.
    if (autoplay && s->speaker->videoTakes() == speakerMark) {
        s->speaker->musicStarting();
        player->play();
    }
    s->notify();
}

// Runs a load and completes `done` when it ends, however it ends; the failure goes to `failed`.
Task<void> runLoad(StatePtr s, QString path, int generation, bool autoplay, int speakerMark,
                   toolkit::Completer<void> done, std::shared_ptr<std::exception_ptr> failed) {
    try {
        auto loading = load(s, path, generation, autoplay, speakerMark);
        co_await std::move(loading);
    } catch (...) {
        *failed = std::current_exception();
    }
    // Completed without an error even after a failure, so opens queued behind this load move on
    // instead of receiving its exception; only the open that started it reads `failed`.
    done.complete();
}

Task<void> openTrack(StatePtr s, QString path, bool autoplay) {
    const int ticket = ++s->openTicket;
    const int speakerMark = s->speaker->videoTakes();
    // Held through the queueing and the load, so that clear, dropping the previous track's hold,
    // does not leave the same stream unheld in between.
    std::function<void()> hold = s->options.remote.hold(path);
    const auto letGo = [&hold] {
        if (hold)
            std::exchange(hold, nullptr)();
    };
    while (s->pendingLoad) {
        const toolkit::Completer<void> pending = *s->pendingLoad;
        co_await pending;
        // The finished load's own open may not have resumed yet to reset pendingLoad. Waiting
        // again on the same completer would gain nothing, so the loop ends.
        if (s->pendingLoad && s->pendingLoad->id() == pending.id())
            break;
    }
    // With A loading and B then C opened, B ends here without loading and C goes on.
    if (ticket != s->openTicket) {
        letGo();
        co_return;
    }
    // The track is already there, by its own path or its copy's, so the player is left as it is,
    // whatever autoplay says.
    if (s->controller && s->controller->initialized() &&
        (s->requestedPath == path || s->playingPath == path)) {
        letGo();
        co_return;
    }
    const int generation = ++s->generation;
    toolkit::Completer<void> done;
    auto failed = std::make_shared<std::exception_ptr>();
    s->pendingLoad = done;
    startDetached(runLoad(s, path, generation, autoplay, speakerMark, done, failed),
                  QStringLiteral("AudioPlaybackService"));
    co_await done;
    // Another open may have put its own load here by now, and that one must stay.
    if (s->pendingLoad && s->pendingLoad->id() == done.id())
        s->pendingLoad.reset();
    letGo();
    if (*failed)
        std::rethrow_exception(*failed);
}

// Prepares a second player on the new path while the old one stays in place, then swaps them. If
// the new one fails to initialise, the old player is kept.
Task<void> reopen(StatePtr s, std::shared_ptr<MediaPlayer> old, QString to, int generation, int ticket) {
    std::shared_ptr<MediaPlayer> player = s->options.makePlayer(QUrl::fromLocalFile(to));
    try {
        auto initialising = player->initialize();
        co_await std::move(initialising);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A renamed track could not be reopened"),
                                QStringLiteral("AudioPlaybackService"), e);
        player->dispose();
        co_return;
    }
    player->setLooping(old->looping());
    player->setVolume(old->volume());
    player->setSpeed(old->speed());
    player->seekTo(old->position());
    // Checked after the wait: a stop, a new track or a newer rename makes this player surplus, and
    // it is dropped before it reaches the state.
    if (generation != s->generation || ticket != s->reopenTicket || s->controller != old) {
        player->dispose();
        co_return;
    }
    // Read before the old player is disposed, as its state may not be readable afterwards.
    const bool wasPlaying = old->playing();
    s->controller = player;
    s->notify();
    old->dispose();
    if (wasPlaying)
        player->play();
}

} // namespace

AudioPlaybackService::AudioPlaybackService(Options options, SpeakerTurns& speaker, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    // Needed by notify, which stays silent without an owner.
    m_state->owner = this;
    m_state->options = std::move(options);
    m_state->speaker = &speaker;
    // A video that takes the speaker pauses the music.
    connect(&speaker, &SpeakerTurns::videoTookSpeaker, this, [this] {
        if (m_state->controller && m_state->controller->playing())
            m_state->controller->pause();
    });
}

AudioPlaybackService::~AudioPlaybackService() {
    // Opens still running see no owner and no longer notify; the player goes with its state.
    if (m_state->controller)
        m_state->controller->dispose();
    if (m_state->release)
        std::exchange(m_state->release, nullptr)();
    // Deleted directly instead of in a worker, as a destructor cannot await one.
    deleteFolder(m_state->copyDir);
    // Raised so that a suspended load or open finds itself outdated when it resumes; completing
    // the waiter below lets a load stuck on initialisation get that far.
    ++m_state->generation;
    ++m_state->openTicket;
    if (m_state->initWaiter)
        m_state->initWaiter->complete();
}

// Fills in which folders are played from a copy and where the copies go. With XDG_RUNTIME_DIR at
// /run/user/1000, /run/user/1000/parvolan is added; unset or relative folders are left out.
AudioPlaybackService::Options AudioPlaybackService::defaultFolders(Options options) {
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString cache = generic.isEmpty() ? QString() : generic + QStringLiteral("/parvolan");
    QStringList from{QDir::tempPath()};
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    for (const QString& folder : {runtime.isEmpty() ? QString() : runtime + QStringLiteral("/parvolan"), cache,
                                  ConfigService::applicationSupportPath()}) {
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
            from.append(folder);
    }
    options.copyFrom = from;
    // Without a cache folder this stays empty, copyForPlayback then declines and the original is
    // played.
    options.copies = cache.isEmpty() ? QString() : cache + QStringLiteral("/audio-playback");
    return options;
}

Task<void> AudioPlaybackService::open(QString path, bool autoplay) {
    return openTrack(m_state, std::move(path), autoplay);
}

Task<void> AudioPlaybackService::stop() {
    // Not a coroutine itself, so both counters rise at the call, even before the returned task is
    // awaited: queued opens and a running load are cancelled at once.
    ++m_state->openTicket;
    ++m_state->generation;
    return clear(m_state);
}

Task<void> AudioPlaybackService::renamed(QString from, QString to) {
    const StatePtr s = m_state;
    // Renames of files other than the requested track are ignored.
    if (s->requestedPath != from)
        co_return;
    s->requestedPath = to;
    s->notify();
    // A stream or a copy does not read from the renamed path, so a new requestedPath is enough;
    // only a player on the file itself is reopened.
    const bool inPlace = !s->release && s->playingPath == from;
    if (!inPlace || s->pendingLoad || !s->controller || !s->controller->initialized())
        co_return;
    s->playingPath = to;
    // With a renamed to b and then quickly to c, the first reopen holds ticket 1, finds 2 and
    // drops its player.
    const int ticket = ++s->reopenTicket;
    co_await reopen(s, s->controller, to, s->generation, ticket);
}

void AudioPlaybackService::enterViewer() {
    ++m_state->viewers;
    m_state->notify();
}

void AudioPlaybackService::leaveViewer() {
    // The lower bound keeps a leave without a matching enter from making the count negative, which
    // would swallow the next enter.
    m_state->viewers = std::clamp(m_state->viewers - 1, 0, 100);
    m_state->notify();
}

int AudioPlaybackService::viewers() const { return m_state->viewers; }
std::shared_ptr<MediaPlayer> AudioPlaybackService::controller() const { return m_state->controller; }
std::optional<QString> AudioPlaybackService::requestedPath() const { return m_state->requestedPath; }
std::optional<QString> AudioPlaybackService::playingPath() const { return m_state->playingPath; }
// True from the start of a load until its open has resumed, so it also covers copying and
// initialisation.
bool AudioPlaybackService::loading() const { return m_state->pendingLoad.has_value(); }
SpeakerTurns& AudioPlaybackService::speaker() const { return *m_state->speaker; }
bool AudioPlaybackService::isStream(const QString& path) const { return m_state->options.remote.uriFor(path).has_value(); }

} // namespace parvolan
