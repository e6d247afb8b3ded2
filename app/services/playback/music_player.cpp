/*
 * Drives the playback service from a queue and turns its state into what a music page shows. An
 * open goes through play, which records a pending path and a generation and then awaits the
 * service; the service's change signal leads to serviceChanged, which attaches the ready player,
 * and from then on valueChanged turns the player's reports into position, playing state and the
 * move to the next track. Details and waveform are fetched through notify when the current path
 * differs from the last one fetched. Coroutines that outlive a call check m_alive, and mostly a
 * path or generation too, before they write results.
 */
#include "app/services/playback/music_player.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/local_files_service.h"
#include "app/services/media/audio_waveforms.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace parvolan {

using namespace std::chrono_literals;

const QString MusicPlayer::kOpenFailed = QStringLiteral("This audio could not be played. Its format may not be supported.");
const QString MusicPlayer::kPlayerFailed = QStringLiteral("This audio could not be played. Try another file.");
// The order is the one cycleSpeed steps through, and the first entry is where it lands from a
// speed that is not listed.
const QList<double> MusicPlayer::kSpeeds{1.0, 1.25, 1.5, 2.0, 0.75};

namespace {

const QString kSeparator = QStringLiteral("  ·  ");
const QString kTag = QStringLiteral("MusicPlayer");

// The steady clock never jumps back when the system time is set, which the time limit on a seek in
// valueChanged depends on.
PlaybackClock::TimeSource orSteady(PlaybackClock::TimeSource now) {
    if (now)
        return now;
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
}

// Only the last suffix goes: "my_song.live.mp3" becomes "my song.live".
QString baseTitle(const QString& path) {
    return QFileInfo(path).completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
}

} // namespace

MusicPlayer::MusicPlayer(AudioPlaybackService& service, AudioDetailsLoader& details, AudioWaveforms* waveforms,
                         PlaybackClock::TimeSource now, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_detailsLoader(details)
    , m_waveforms(waveforms)
    , m_clock(orSteady(now))
    , m_now(orSteady(now))
    , m_alive(std::make_shared<MusicPlayer*>(this)) {
    connect(&m_service, &AudioPlaybackService::changed, this, &MusicPlayer::serviceChanged);
}

// Coroutines hold weak references to this shared pointer. Clearing its content as well covers one
// that has locked it already: it then finds null instead of a dead object.
MusicPlayer::~MusicPlayer() { *m_alive = nullptr; }

// Gives null while the service's player is still initialising, so callers here never seek or play
// a medium that is not ready.
std::shared_ptr<MediaPlayer> MusicPlayer::controller() const {
    auto player = m_service.controller();
    return player && player->initialized() ? player : nullptr;
}

// The service's path wins; the pending one fills in while the service has none, for example early
// in a first open.
std::optional<QString> MusicPlayer::currentPath() const {
    if (auto path = m_service.requestedPath())
        return path;
    return m_pending;
}

bool MusicPlayer::hasTrack() const {
    return (m_service.requestedPath() || m_pending) && (controller() || m_loading);
}

bool MusicPlayer::loading() const { return hasTrack() && !controller(); }

Task<void> MusicPlayer::play(QString path, bool autoplay) {
    // A track that is open and ready is left as it is, even when autoplay is asked for: a paused
    // one stays paused.
    if (m_service.requestedPath() == path && controller())
        co_return;
    // Each open and each close takes a new number. If A opens as 1 and B as 2 before A is done, A
    // resumes, sees 2 and leaves the state to B.
    const int generation = ++m_openGeneration;
    m_pending = path;
    m_loading = true;
    m_autoplay = autoplay;
    // Remembers how many times a video has taken the speaker; willPlay compares the count to learn
    // whether one did so during the open.
    m_speakerMark = m_service.speaker().videoTakes();
    m_error.reset();
    if (autoplay)
        m_service.speaker().musicStarting();
    notify();
    std::weak_ptr<MusicPlayer*> alive = m_alive;
    bool failed = false;
    try {
        auto opening = m_service.open(path, autoplay);
        co_await std::move(opening);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A track could not be opened"), kTag, e);
        failed = true;
    }
    // Members may be touched only after this test, since the player can be destroyed during the
    // wait; until here the coroutine uses locals.
    const auto self = alive.lock();
    if (!self || !*self || generation != (*self)->m_openGeneration)
        co_return;
    MusicPlayer& me = **self;
    if (failed)
        me.m_error = kOpenFailed;
    me.m_loading = false;
    // When the service holds no path, as after a failed open, the pending one stays, so the title
    // and the place in the queue still refer to that track.
    if (me.m_service.requestedPath())
        me.m_pending.reset();
    me.notify();
}

void MusicPlayer::start(const QString& path, const QStringList& list) {
    startDetached(startTask(path, list), kTag);
}

Task<void> MusicPlayer::startTask(QString path, QStringList list, bool autoplay) {
    // A list that lacks the path is dropped for a queue of the one song, because next and previous
    // find their place by looking the path up. The queue is replaced before the open is requested.
    m_queue = list.contains(path) ? list : QStringList{path};
    return play(path, autoplay);
}

// Closes only a ready track that is not playing; one that plays or is still loading goes on.
void MusicPlayer::leave() {
    const auto player = controller();
    if (currentPath() && hasTrack() && player && !player->playing())
        closePlayer();
}

// Gives -1 for a track outside the queue. A path queued twice counts at its first place.
int MusicPlayer::indexOfCurrent() const {
    const auto path = currentPath();
    return path ? int(m_queue.indexOf(*path)) : -1;
}

bool MusicPlayer::hasNext() const {
    const int i = indexOfCurrent();
    // The lower bound matters: -1 is also less than the last index, and would make the first song
    // look like the next of an unqueued track.
    return i >= 0 && i < m_queue.size() - 1;
}

bool MusicPlayer::hasPrevious() const { return indexOfCurrent() > 0; }

// While loading there is no player to ask, so the request decides, unless a video has taken the
// speaker since. Afterwards the player's own state decides.
bool MusicPlayer::willPlay() const {
    if (m_loading)
        return m_autoplay && m_service.speaker().videoTakes() == m_speakerMark;
    const auto player = controller();
    return player && player->playing();
}

Task<void> MusicPlayer::next(bool tapped) {
    const int i = indexOfCurrent();
    if (i < 0 || i >= m_queue.size() - 1)
        co_return;
    // A tap plays the next track even from pause; otherwise the new track keeps the playing or
    // paused state of the old one.
    co_await play(m_queue[i + 1], tapped ? true : willPlay());
}

// With restart, a track past 3 s goes back to its own start: at 4 s it rewinds, at 2 s the track
// before it opens. The first track, or an unqueued one, can only rewind, and without restart
// nothing happens there.
Task<void> MusicPlayer::previous(bool restart) {
    const int i = indexOfCurrent();
    if (!restart && i <= 0)
        co_return;
    if (i <= 0 || (restart && m_position > 3s)) {
        seek(0us);
        co_return;
    }
    co_await play(m_queue[i - 1], willPlay());
}

void MusicPlayer::seek(Duration to) {
    const auto player = controller();
    if (!player)
        return;
    // The target is held between 0 and the length in whole milliseconds. An unknown length reads
    // as zero, which makes the target zero too.
    const qint64 length = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(player->duration()).count());
    const qint64 target = std::clamp<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(to).count(), 0, length);
    const Duration at = std::chrono::milliseconds(target);
    // The target and the shown position are set before the player is told, so a change it reports
    // from inside seekTo is already measured against the target.
    m_seekTarget = at;
    m_seekAt = m_now();
    m_position = at;
    m_clock.jump(at);
    emit positionChanged();
    player->seekTo(at);
}

// Counts from the shown position, which holds the target while a seek is under way, so quick skips
// add up: from 10 s, two skips of 10 reach 30 s.
void MusicPlayer::skip(double seconds) {
    seek(m_position + Duration(qint64(seconds * 1'000'000)));
}

Task<void> MusicPlayer::close() {
    // Makes an open still in flight drop its result, which would otherwise bring back loading or
    // error state after the close. The queue is kept.
    ++m_openGeneration;
    m_loading = false;
    m_pending.reset();
    co_await m_service.stop();
}

void MusicPlayer::playNext() { startDetached(next(true), kTag); }
void MusicPlayer::playPrevious(bool restart) { startDetached(previous(restart), kTag); }
void MusicPlayer::closePlayer() { startDetached(close(), kTag); }
void MusicPlayer::removed(const QString& path) { startDetached(fileRemoved(path, true), kTag); }
void MusicPlayer::renamed(const QString& from, const QString& to) { startDetached(fileRenamed(from, to), kTag); }

void MusicPlayer::toggle() {
    const auto player = controller();
    if (!player)
        return;
    if (player->playing()) {
        player->pause();
        return;
    }
    m_service.speaker().musicStarting();
    // A track at its end starts over. The length must be known for this: with zero, any position
    // would count as the end and each resume would rewind.
    if (player->duration() > 0us && player->position() >= player->duration())
        player->seekTo(0us);
    player->play();
}

void MusicPlayer::toggleRepeat() {
    if (const auto player = controller())
        player->setLooping(!player->looping());
}

void MusicPlayer::cycleSpeed() {
    const auto player = controller();
    if (!player)
        return;
    // With no match, -1 + 1 picks entry 0, normal speed. From 2.0 the step goes to 0.75, and from
    // there the remainder wraps round to 1.0. The tolerance absorbs rounding in the speed a player
    // reports.
    int at = -1;
    for (int i = 0; i < kSpeeds.size(); ++i) {
        if (std::fabs(kSpeeds[i] - player->speed()) < 0.01) {
            at = i;
            break;
        }
    }
    player->setSpeed(kSpeeds[(at + 1) % kSpeeds.size()]);
}

// Trims zeros, then a bare point: 1.5 goes from "1.50" to "1.5×", and 1.0 from "1.00" over "1." to
// "1×".
QString MusicPlayer::speedText(double speed) {
    QString text = QString::number(speed, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral("×");
}

Task<void> MusicPlayer::fileRenamed(QString from, QString to) {
    // The queue takes the new name before the service does, so the track is found in it once the
    // service reports the new path.
    for (QString& entry : m_queue) {
        if (entry == from)
            entry = to;
    }
    if (m_pending == from)
        m_pending = to;
    co_await m_service.renamed(from, to);
    notify();
}

Task<void> MusicPlayer::fileRemoved(QString path, bool advance) {
    const int i = int(m_queue.indexOf(path));
    // While one track opens over another, the service's path and the pending one can differ; a
    // match with either makes the removed file current.
    const bool current = m_service.requestedPath().value_or(m_pending.value_or(QString())) == path ||
                         m_pending.value_or(m_service.requestedPath().value_or(QString())) == path;
    if (i >= 0)
        m_queue.removeAt(i);
    if (!current) {
        notify();
        co_return;
    }
    const bool playOn = willPlay();
    if (!advance || m_queue.isEmpty()) {
        co_await close();
        co_return;
    }
    // After the removal the same index names the following song. In A, B, C, removing B leaves C
    // at 1; removing C gives min(2, 1), so B plays. A current track that was not queued hands over
    // to the first song.
    const int at = i < 0 ? 0 : std::min(i, int(m_queue.size()) - 1);
    co_await play(m_queue[at], playOn);
}

MusicPlayer::Duration MusicPlayer::duration() const { return m_attached ? m_attached->duration() : 0us; }
// Speed, repeat and buffering come straight from the service's player, so they also answer while
// it initialises, when controller gives null.
double MusicPlayer::speed() const {
    const auto player = m_service.controller();
    return player ? player->speed() : 1.0;
}
bool MusicPlayer::looping() const {
    const auto player = m_service.controller();
    return player && player->looping();
}
bool MusicPlayer::buffering() const {
    const auto player = m_service.controller();
    return player && player->buffering();
}

void MusicPlayer::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    notify();
}

void MusicPlayer::setMiniRect(const QRectF& rect) {
    if (m_miniRect == rect)
        return;
    m_miniRect = rect;
    emit miniRectChanged();
}

double MusicPlayer::clockPosition() const { return double(m_clock.position().count()) / 1000.0; }

void MusicPlayer::serviceChanged() {
    const auto player = controller();
    // A player is attached only here, once it is ready. The old connection is cut first, and the
    // cleared snapshot makes the new player's first report count as a change.
    if (player != m_attached) {
        if (m_attachedConnection)
            disconnect(m_attachedConnection);
        m_attached = player;
        m_snapshot.reset();
        m_seekTarget.reset();
        if (!player) {
            m_playing = false;
            m_position = 0us;
            m_clock.report(0us, 0us, false, 1.0);
            emit playingChanged();
            emit positionChanged();
        } else {
            m_attachedConnection = connect(player.get(), &MediaPlayer::changed, this, &MusicPlayer::valueChanged);
            valueChanged();
        }
    }
    notify();
}

void MusicPlayer::valueChanged() {
    const std::shared_ptr<MediaPlayer> player = m_attached;
    if (!player)
        return;
    const Duration reported = player->position();
    // After a seek the player may still report the old place, which would make the position jump
    // back. Reports are held off until one lands within 700 ms of the target or 1500 ms have
    // passed: after a seek from 10 s to 60 s, 10.1 s is ignored and 60.2 s accepted.
    if (m_seekTarget) {
        const auto off = reported > *m_seekTarget ? reported - *m_seekTarget : *m_seekTarget - reported;
        if (off < 700ms || m_now() - m_seekAt > 1500ms)
            m_seekTarget.reset();
    }
    if (!m_seekTarget) {
        m_position = reported;
        m_clock.report(reported, player->duration(), player->playing() && !player->buffering(), player->speed());
        emit positionChanged();
    }
    // Must be read before the update below, since the report that brings the end may also bring
    // the stop.
    const bool wasPlaying = m_playing;
    if (m_playing != player->playing()) {
        m_playing = player->playing();
        emit playingChanged();
    }
    // A track that played to its end hands on to the next, which plays on: the player reports
    // itself stopped by then, so what counts is that it was playing up to the end.
    if (player->completed() && !player->looping() && !m_advancing && hasNext()) {
        // The finished player may report again while the next track opens; the flag keeps those
        // reports from starting a second advance.
        m_advancing = true;
        const QString next = m_queue[indexOfCurrent() + 1];
        const bool playOn = wasPlaying;
        std::weak_ptr<MusicPlayer*> alive = m_alive;
        startDetached(
            [](MusicPlayer* self, QString next, bool playOn, std::weak_ptr<MusicPlayer*> alive) -> Task<void> {
                std::exception_ptr failure;
                try {
                    auto playing = self->play(next, playOn);
                    co_await std::move(playing);
                } catch (...) {
                    failure = std::current_exception();
                }
                // The flag is cleared after a failed open too, or no later track could advance.
                // The failure is thrown on only after that.
                if (const auto me = alive.lock(); me && *me)
                    (*me)->m_advancing = false;
                if (failure)
                    std::rethrow_exception(failure);
            }(this, next, playOn, alive),
            kTag);
    }
    const Snapshot snapshot{player->duration(), player->looping(), player->buffering(), player->hasError(),
                            player->volume(), player->speed()};
    // Position reports alone leave these values equal, so the general signal and its checks do not
    // run on each of them.
    if (snapshot != m_snapshot) {
        m_snapshot = snapshot;
        if (player->hasError())
            m_error = kPlayerFailed;
        notify();
    }
}

void MusicPlayer::notify() {
    const auto path = currentPath();
    if (path && *path != m_infoPath)
        fetchInfo(*path);
    if (path && *path != m_wavePath)
        fetchWaveform(*path);
    emit changed();
}

std::optional<AudioDetails> MusicPlayer::info() {
    const auto path = currentPath();
    if (path && *path != m_infoPath)
        fetchInfo(*path);
    return path ? m_infoValue : std::nullopt;
}

// The path is noted first: it stops notify from fetching again, and it lets a late result for an
// earlier track be recognised and dropped.
void MusicPlayer::fetchInfo(const QString& path) {
    m_infoPath = path;
    m_infoValue = m_detailsLoader.peek(path);
    // A connected device's song has no file here to read: its name and the player's facts stand.
    if (m_service.isStream(path))
        return;
    std::weak_ptr<MusicPlayer*> alive = m_alive;
    startDetached(
        [](AudioDetailsLoader* loader, QString path, std::weak_ptr<MusicPlayer*> alive) -> Task<void> {
            auto loading = loader->load(path);
            AudioDetails details = co_await std::move(loading);
            const auto me = alive.lock();
            if (!me || !*me || (*me)->m_infoPath != path)
                co_return;
            (*me)->m_infoValue = std::move(details);
            emit (*me)->changed();
        }(&m_detailsLoader, path, alive),
        kTag);
}

// Until the details arrive: the kind, and for a file of this computer its size.
void MusicPlayer::fetchFallback(const QString& path) {
    m_detailsFallbackPath = path;
    const QString ext = QFileInfo(path).suffix().toUpper();
    m_detailsFallback = ext;
    std::weak_ptr<MusicPlayer*> alive = m_alive;
    startDetached(
        [](QString path, QString ext, std::weak_ptr<MusicPlayer*> alive) -> Task<void> {
            auto stating = inWorker([path]() -> std::optional<qint64> {
                const QFileInfo file(path);
                return file.isFile() ? std::optional<qint64>(file.size()) : std::nullopt;
            });
            const std::optional<qint64> size = co_await std::move(stating);
            const auto me = alive.lock();
            if (!me || !*me || (*me)->m_detailsFallbackPath != path || !size)
                co_return;
            QStringList parts;
            if (!ext.isEmpty())
                parts.append(ext);
            parts.append(LocalFilesService::formatSize(*size));
            parts.append(QStringLiteral("On this computer"));
            (*me)->m_detailsFallback = parts.join(kSeparator);
            emit (*me)->changed();
        }(path, ext, alive),
        kTag);
}

void MusicPlayer::fetchWaveform(const QString& path) {
    m_wavePath = path;
    // Cleared and announced before loading, so the last track's shape is not shown for this one.
    // It stays empty when no waveform can be had.
    m_wave.clear();
    emit waveformChanged();
    if (!m_waveforms || m_service.isStream(path))
        return;
    std::weak_ptr<MusicPlayer*> alive = m_alive;
    startDetached(
        [](AudioWaveforms* waveforms, QString path, std::weak_ptr<MusicPlayer*> alive) -> Task<void> {
            auto loading = waveforms->load(path);
            const std::optional<QList<double>> wave = co_await std::move(loading);
            const auto me = alive.lock();
            if (!me || !*me || (*me)->m_wavePath != path || !wave)
                co_return;
            (*me)->m_wave = *wave;
            emit (*me)->waveformChanged();
        }(m_waveforms, path, alive),
        kTag);
}

QVariantList MusicPlayer::waveformList() const {
    QVariantList list;
    list.reserve(m_wave.size());
    for (double value : m_wave)
        list.append(value);
    return list;
}

QString MusicPlayer::title() const {
    const auto path = currentPath();
    if (!path)
        return {};
    // The path is compared because the current track can change before notify fetches its details;
    // the old ones must not name the new track.
    if (m_infoPath == *path && m_infoValue) {
        if (const auto title = m_infoValue->title())
            return *title;
    }
    return baseTitle(*path);
}

QString MusicPlayer::subtitle() const {
    const auto path = currentPath();
    if (!path)
        return {};
    if (m_infoPath == *path && m_infoValue) {
        QStringList parts;
        if (const auto by = m_infoValue->byline())
            parts.append(*by);
        if (const auto album = m_infoValue->album())
            parts.append(*album);
        if (!parts.isEmpty())
            return parts.join(kSeparator);
    }
    // The folder's own name is used: "/music/Jazz/a.mp3" gives "From Jazz". A file directly under
    // the root has no folder name and takes the general text.
    const QString folder = QFileInfo(QFileInfo(*path).absolutePath()).fileName();
    if (folder.isEmpty() || folder == QLatin1String("."))
        return QStringLiteral("On this computer");
    return QStringLiteral("From ") + folder;
}

QString MusicPlayer::details() const {
    const auto path = currentPath();
    if (!path)
        return {};
    if (m_infoPath == *path && m_infoValue) {
        QStringList parts = m_infoValue->summary();
        if (const auto size = m_infoValue->size())
            parts.append(LocalFilesService::formatSize(*size));
        return parts.join(kSeparator);
    }
    // Fetched at the first request. The fallback notes its path at once, so the change signal it
    // raises later does not lead back into another fetch.
    if (m_detailsFallbackPath != *path)
        const_cast<MusicPlayer*>(this)->fetchFallback(*path);
    return m_detailsFallback;
}

} // namespace parvolan
