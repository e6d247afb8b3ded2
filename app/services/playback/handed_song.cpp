/*
 * Carries a handed-over song from its opening to one verdict for the sender. The coroutine begun
 * by start awaits a paused opening, then carryOn checks that the song is still current, applies
 * the intent and, if it is to sound, lets watch poll the player until its position moves. Verdicts
 * go out through tell, where m_told lets only the first one pass.
 */
#include "app/services/playback/handed_song.h"

#include "app/core/async/detached.h"
#include "app/services/playback/music_player.h"

#include <QStringList>

namespace parvolan {

namespace {

const QString kHandedTag = QStringLiteral("HandedSong");

} // namespace

HandedSong::HandedSong(MusicPlayer& music, DeadlineTimers timers, QObject* parent)
    : QObject(parent)
    , m_music(&music)
    , m_timers(std::move(timers)) {}

HandedSong::~HandedSong() = default;

void HandedSong::start(const QString& path, const PlaybackIntent& intent) {
    if (m_begun || !m_music)
        return;
    m_begun = true;
    m_path = path;
    startDetached(open(QPointer<HandedSong>(this), m_music, path, intent), kHandedTag);
}

Task<void> HandedSong::open(QPointer<HandedSong> self, QPointer<MusicPlayer> music, QString path, PlaybackIntent intent) {
    // Opened paused either way: the place and speed are set before a sound is heard.
    QStringList alone(path);
    Task<void> opening = music->startTask(path, std::move(alone), false);
    co_await std::move(opening);
    // This song may be destroyed during the wait, so the static coroutine keeps only weak pointers
    // and ends here if it is gone.
    if (!self)
        co_return;
    self->carryOn(intent);
}

void HandedSong::carryOn(const PlaybackIntent& intent) {
    const std::shared_ptr<MediaPlayer> player = m_music ? m_music->controller() : nullptr;
    // Tested before the errors: once another song is current, an error found here would be that
    // song's.
    if (!m_music || m_music->currentPathText() != m_path) {
        tellReplaced();
        return;
    }
    if (!player || m_music->error() || player->hasError()) {
        tell(kStartError);
        return;
    }
    intent.applyTo(*player);
    const auto length = player->duration();
    // Paused as asked, or handed over at the very end: nothing is to run.
    if (!intent.autoplay || (length.count() > 0 && intent.position >= length)) {
        tell(std::nullopt);
        return;
    }
    watch(std::min(intent.position, length.count() > 0 ? length : intent.position), std::chrono::milliseconds(0));
}

void HandedSong::watch(std::chrono::microseconds from, std::chrono::milliseconds waited) {
    const std::shared_ptr<MediaPlayer> player = m_music ? m_music->controller() : nullptr;
    if (!player || m_music->currentPathText() != m_path) {
        tellReplaced();
        return;
    }
    if (player->hasError()) {
        tell(kStartError);
        return;
    }
    // The playing flag alone is not enough; a position past the start shows that the medium really
    // advances.
    if (player->playing() && player->position() > from) {
        tell(std::nullopt);
        return;
    }
    // Counted in polls: 80 steps of 100 ms reach 8000 ms. A start seen at the last look still
    // counts, being tested first.
    if (waited >= kStartWait) {
        tell(kStartTimedOut);
        return;
    }
    m_timer = deadlineTimer(m_timers);
    QPointer<HandedSong> self = this;
    m_timer->start(kStartPoll, [self, from, waited] {
        if (self)
            self->watch(from, waited + kStartPoll);
    });
}

void HandedSong::tellReplaced() {
    if (m_told)
        return;
    // Whoever hears of the failure may let go of this song.
    QPointer<HandedSong> self = this;
    tell(kClosedFirst);
    if (self)
        emit superseded();
}

void HandedSong::tell(const std::optional<QString>& error) {
    if (m_told)
        return;
    // Set before the signal, so a slot that calls back in cannot cause a second verdict.
    m_told = true;
    if (error)
        emit failed(*error);
    else
        emit started();
}

} // namespace parvolan
