#include "app/presentation/video/video_controller.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QVideoSink>

namespace parvolan {

VideoController::VideoController(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path)) {}

double VideoController::aspectRatio() const {
    const QSize size = pictureSize();
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    return double(size.width()) / double(size.height());
}

void VideoController::attachSurface(QObject* output) {
    if (m_surface == output)
        return;
    m_surface = output;
    outputChanged(output);
    emit surfaceChanged();
}

void VideoController::detachSurface(QObject* output) {
    // Only the surface that draws now lets go; one that was replaced already has nothing.
    if (output && m_surface == output)
        attachSurface(nullptr);
}

void VideoController::releaseSurface(QObject* output) {
    detachSurface(output);
    // Not later: by then the page around it may have taken it out of the window.
    delete output;
}

MediaVideoController::MediaVideoController(QString path, const QUrl& source, QObject* parent)
    : VideoController(std::move(path), parent)
    , m_player(new QMediaPlayer(this))
    , m_startPlace(new PlayerStartPlace(m_player)) {
    // Qt 6.4's FFmpeg backend crashes playing sound with no output device to play it on
    // (a machine without a sound server): there the video plays silent instead.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        m_audio = new QAudioOutput(this);
        m_player->setAudioOutput(m_audio);
    }
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &MediaVideoController::statusChanged);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        m_error = text.isEmpty() ? QStringLiteral("The video could not be played") : text;
        emit changed();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoController::changed);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoController::changed);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoController::changed);
    connect(m_player, &QMediaPlayer::playbackRateChanged, this, &VideoController::changed);
    connect(m_player, &QMediaPlayer::loopsChanged, this, &VideoController::changed);
    connect(m_player, &QMediaPlayer::metaDataChanged, this, &VideoController::changed);
    openSeekable([this, &source] { m_player->setSource(source); });
}

MediaVideoController::~MediaVideoController() {
    // The surface may outlive the player by a frame; it must not draw from a player that is gone.
    m_player->setVideoOutput(static_cast<QObject*>(nullptr));
}

void MediaVideoController::statusChanged() {
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
        m_initialised = true;
        break;
    case QMediaPlayer::InvalidMedia:
        if (m_error.isEmpty())
            m_error = QStringLiteral("The video could not be played");
        break;
    default:
        break;
    }
    emit changed();
}

qint64 MediaVideoController::length() const {
    return std::max<qint64>(0, m_player->duration());
}

qint64 MediaVideoController::position() const {
    return std::max<qint64>(0, m_player->position());
}

bool MediaVideoController::playing() const {
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

bool MediaVideoController::buffering() const {
    const auto status = m_player->mediaStatus();
    return status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia;
}

bool MediaVideoController::looping() const {
    return m_player->loops() == QMediaPlayer::Infinite;
}

double MediaVideoController::volume() const {
    return m_volume;
}

double MediaVideoController::speed() const {
    return m_player->playbackRate();
}

QSize MediaVideoController::pictureSize() const {
    const QSize size = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
    return size.isValid() && !size.isEmpty() ? size : m_sinkSize;
}

void MediaVideoController::play() {
    m_player->play();
}

void MediaVideoController::pause() {
    m_player->pause();
}

void MediaVideoController::seek(qint64 ms) {
    ms = std::max<qint64>(0, ms);
    m_startPlace->seek(ms);
    // The player takes the new place at once; its first frame there follows on the loop.
    QMetaObject::invokeMethod(
        this, [this, ms] { emit seekFinished(ms); }, Qt::QueuedConnection);
}

void MediaVideoController::setSpeed(double speed) {
    m_player->setPlaybackRate(speed);
}

void MediaVideoController::setVolume(double volume) {
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (m_audio)
        m_audio->setVolume(float(m_volume));
    emit changed();
}

void MediaVideoController::setLooping(bool looping) {
    m_player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void MediaVideoController::outputChanged(QObject* output) {
    m_player->setVideoOutput(output);
    // The stream's own size comes with its metadata; the frames tell it when that has none. The
    // signal is taken after the fact: the GStreamer backend sends it while holding the lock that
    // reading the size takes again, which would hang the window.
    if (QVideoSink* sink = m_player->videoSink())
        connect(sink, &QVideoSink::videoSizeChanged, this, &MediaVideoController::sinkSizeChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void MediaVideoController::sinkSizeChanged() {
    if (QVideoSink* sink = m_player->videoSink())
        m_sinkSize = sink->videoSize();
    emit changed();
}

} // namespace parvolan
