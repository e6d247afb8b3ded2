/*
 * Plays one medium through a QMediaPlayer and an audio output, behind the MediaPlayer interface.
 * initialize() sets the source and waits for m_ready, which the first usable media status
 * completes and which an error, dispose() or destruction fails. The decoder's signals are passed
 * on as the one changed signal, after which followers read the state again. Position, duration and
 * play state are asked of Qt at each call, while the completed flag and the error text are kept
 * here.
 */
#include "app/services/playback/qt_media_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>

namespace parvolan {

QtMediaPlayer::QtMediaPlayer(QUrl source, QObject* parent)
    : MediaPlayer(parent)
    , m_source(std::move(source))
    , m_player(new QMediaPlayer(this))
    , m_output(new QAudioOutput(this))
    , m_startPlace(new PlayerStartPlace(m_player)) {
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &QtMediaPlayer::statusChanged);
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { failed(text); });
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaPlayer::changed);
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaPlayer::changed);
    // Through the loop: at the end the decoder reports "stopped" just before "end of media", and
    // followers must see both at once to tell a track that ended from one that was stopped.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MediaPlayer::changed, Qt::QueuedConnection);
    connect(m_player, &QMediaPlayer::playbackRateChanged, this, &MediaPlayer::changed);
    connect(m_player, &QMediaPlayer::loopsChanged, this, &MediaPlayer::changed);
    connect(m_output, &QAudioOutput::volumeChanged, this, &MediaPlayer::changed);
}

QtMediaPlayer::~QtMediaPlayer() { m_ready.completeError(std::make_exception_ptr(MediaPlayerError("The player was closed"))); }

MediaPlayerFactory QtMediaPlayer::factory() {
    return [](const QUrl& source) -> std::shared_ptr<MediaPlayer> {
        // Deleted through the event loop: a signal of the decoder may still be on its way.
        return std::shared_ptr<MediaPlayer>(new QtMediaPlayer(source), [](MediaPlayer* player) { player->deleteLater(); });
    };
}

Task<void> QtMediaPlayer::initialize() {
    // dispose() empties the source, so without the m_disposed test a closed player would look
    // unopened and be opened again. A further call while the source is set only waits for the same
    // result.
    if (!m_disposed && m_player->source().isEmpty())
        openSeekable([this] { m_player->setSource(m_source); });
    // The wait uses a copy in the coroutine's own frame, since the player, and m_ready with it,
    // may be destroyed before the result comes.
    const toolkit::Completer<void> ready = m_ready;
    co_await ready;
}

void QtMediaPlayer::statusChanged() {
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::BufferingMedia:
        // These statuses can come repeatedly during playback. Only the first one ends the wait,
        // and one that arrives after dispose() does not count.
        if (!m_initialized && !m_disposed) {
            m_initialized = true;
            m_ready.complete();
        }
        break;
    case QMediaPlayer::EndOfMedia:
        // Stays set until play() or seekTo() clears it, so a track that ended can be told from one
        // that was paused or stopped.
        m_completed = true;
        break;
    case QMediaPlayer::InvalidMedia:
        failed(m_player->errorString());
        break;
    default:
        break;
    }
    emit changed();
}

void QtMediaPlayer::failed(const QString& why) {
    // hasError() tests whether this text is empty, so an error that comes without words needs a
    // text of its own. Nothing clears it later.
    m_error = why.isEmpty() ? QStringLiteral("The medium cannot be played") : why;
    m_ready.completeError(std::make_exception_ptr(MediaPlayerError(m_error.toStdString())));
    emit changed();
}

void QtMediaPlayer::play() {
    if (m_disposed)
        return;
    m_completed = false;
    m_player->play();
}

void QtMediaPlayer::pause() {
    if (!m_disposed)
        m_player->pause();
}

void QtMediaPlayer::seekTo(Duration position) {
    if (m_disposed)
        return;
    m_completed = false;
    // The cast cuts to whole milliseconds: 1,234,567 µs seeks to 1234 ms.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(position).count();
    m_startPlace->seek(ms);
}

MediaPlayer::Duration QtMediaPlayer::position() const { return std::chrono::milliseconds(m_player->position()); }
// A negative length from the decoder reads as zero, so callers can count on a duration of zero or
// more.
MediaPlayer::Duration QtMediaPlayer::duration() const { return std::chrono::milliseconds(std::max<qint64>(0, m_player->duration())); }
bool QtMediaPlayer::playing() const { return m_player->playbackState() == QMediaPlayer::PlayingState; }
bool QtMediaPlayer::buffering() const {
    return m_player->mediaStatus() == QMediaPlayer::BufferingMedia || m_player->mediaStatus() == QMediaPlayer::LoadingMedia;
}
bool QtMediaPlayer::looping() const { return m_player->loops() == QMediaPlayer::Infinite; }
void QtMediaPlayer::setLooping(bool looping) { m_player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once); }
double QtMediaPlayer::volume() const { return m_output->volume(); }
// Clamped first, so 1.4 sets 1.0. Qt keeps a float, so 0.3 reads back as about 0.30000001 and
// should not be compared for equality.
void QtMediaPlayer::setVolume(double volume) { m_output->setVolume(float(std::clamp(volume, 0.0, 1.0))); }
double QtMediaPlayer::speed() const { return m_player->playbackRate(); }
void QtMediaPlayer::setSpeed(double speed) { m_player->setPlaybackRate(speed); }

void QtMediaPlayer::dispose() {
    if (m_disposed)
        return;
    // Set before stop() and setSource(), whose signals may run statusChanged() at once. It also
    // makes a second call do nothing.
    m_disposed = true;
    m_player->stop();
    m_player->setSource(QUrl());
    m_ready.completeError(std::make_exception_ptr(MediaPlayerError("The player was closed")));
    emit changed();
}

} // namespace parvolan
