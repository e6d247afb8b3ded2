/*
 * Receives casts on this device: asks the owner, shows the cast and plays its medium.
 * MediaPlayerCastAdapter puts a QMediaPlayer behind the interface a cast steers. In
 * VelkCastHereModel a question goes through ask() and answer(), and an arriving cast goes through
 * show(), open() and playerReady(), which must come in that order. leave() undoes this from any
 * stage, and also runs before a new cast is shown and when the model is destroyed.
 */
#include "app/presentation/cast/velk_cast_here.h"

#include "app/presentation/cast/cast_here_start.h"
#include "app/presentation/cast/cast_words.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "toolkit/completer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

namespace parvolan {

MediaPlayerCastAdapter::MediaPlayerCastAdapter(QMediaPlayer* player, QObject* parent)
    : CastLocalPlayer(parent), m_player(player) {
    // With no player the adapter stays usable: its readers give false, zero or nothing, and its
    // actions do nothing.
    if (!player)
        return;
    // The player's child, so it goes with the player; this adapter takes it along if it goes first.
    m_startPlace = new PlayerStartPlace(player);
    // State, status, duration and errors are passed on as one signal. Position changes are not, so
    // a reader has to ask for the position when it needs it.
    QObject::connect(player, &QMediaPlayer::playbackStateChanged, this, &CastLocalPlayer::changed);
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, this, &CastLocalPlayer::changed);
    QObject::connect(player, &QMediaPlayer::durationChanged, this, &CastLocalPlayer::changed);
    QObject::connect(player, &QMediaPlayer::errorOccurred, this, &CastLocalPlayer::changed);
}

MediaPlayerCastAdapter::~MediaPlayerCastAdapter() {
    // A player the screen keeps after the cast is not moved again.
    delete m_startPlace.data();
}

bool MediaPlayerCastAdapter::initialised() const {
    if (!m_player)
        return false;
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    // Any status past loading counts, including stalled and end of media, so a player stays
    // initialised while it waits for data.
    return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia &&
           status != QMediaPlayer::InvalidMedia;
}

Millis MediaPlayerCastAdapter::position() const {
    return m_player ? Millis(m_player->position()) : Millis(0);
}

std::optional<Millis> MediaPlayerCastAdapter::duration() const {
    // QMediaPlayer gives 0 while the duration is unknown, and that must not be taken for a medium
    // of no length.
    if (!m_player || m_player->duration() <= 0)
        return std::nullopt;
    return Millis(m_player->duration());
}

bool MediaPlayerCastAdapter::playing() const {
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void MediaPlayerCastAdapter::play() {
    if (m_player)
        m_player->play();
}

void MediaPlayerCastAdapter::pause() {
    if (m_player)
        m_player->pause();
}

void MediaPlayerCastAdapter::seek(Millis position) {
    // Goes through the start place and not straight to the player, so that a place asked for
    // before playback can be kept until it can be reached.
    if (m_startPlace)
        m_startPlace->seek(position.count());
}

void MediaPlayerCastAdapter::setSpeed(double speed) {
    if (m_player)
        m_player->setPlaybackRate(speed);
}

void MediaPlayerCastAdapter::setVolume(double volume) {
    // A player without an audio output has no volume to set, and the call is dropped.
    if (m_player && m_player->audioOutput())
        m_player->audioOutput()->setVolume(float(volume));
}

bool MediaPlayerCastAdapter::buffering() const {
    if (!m_player)
        return false;
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    // Loading counts as buffering too, so a medium still being opened is both buffering and not
    // initialised.
    return status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia ||
           status == QMediaPlayer::LoadingMedia;
}

bool MediaPlayerCastAdapter::failed() const {
    // Both are asked because either one alone is enough to call the player failed.
    return m_player && (m_player->error() != QMediaPlayer::NoError ||
                        m_player->mediaStatus() == QMediaPlayer::InvalidMedia);
}

namespace {

Task<bool> waitFor(std::shared_ptr<toolkit::Completer<bool>> question) {
    // The coroutine holds its own share of the completer, so the answer can still arrive after the
    // model has let go of the question.
    const bool accepted = co_await *question;
    co_return accepted;
}

QString modeWords(CastMode mode) {
    // Fills the brackets of the question, as in "(its sound)". A cast of both falls through to
    // "it".
    switch (mode) {
    case CastMode::soundThere:
        return QStringLiteral("its sound");
    case CastMode::pictureThere:
        return QStringLiteral("its picture");
    case CastMode::both:
        break;
    }
    return QStringLiteral("it");
}

} // namespace

VelkCastHereModel::VelkCastHereModel(QObject* parent)
    : VelkCastHereModel(VelkCastContext::current().castArrivals, VelkCastContext::current().links, parent) {}

VelkCastHereModel::VelkCastHereModel(CastArrivals* arrivals, DeviceLinks* links, QObject* parent, Timers timers)
    : QObject(parent), m_arrivals(arrivals), m_links(links), m_timers(std::move(timers)) {
    // An empty factory would throw when start() calls it, so the event loop's timer is put in
    // here.
    if (!m_timers)
        m_timers = [] { return std::make_unique<QtKitTimer>(); };
    // Without casts arriving in this run (a test of other pages), nothing is ever cast here.
    if (!arrivals)
        return;
    // The callbacks below are kept by other objects, so they hold a guarded pointer and test it
    // before use.
    const QPointer<VelkCastHereModel> self(this);
    if (links)
        links->answerWith(this, {OwnerQuestion::kCast}, [self](OwnerQuestion question) { return ask(self, std::move(question)); });
    arrivals->showWith([self](ReceivedCast* cast) {
        if (self)
            self->show(cast);
        else
            cast->end(QStringLiteral("Parvolan is not open there"));
    });
}

Task<std::optional<QVariant>> VelkCastHereModel::ask(QPointer<VelkCastHereModel> self, OwnerQuestion question) {
    // A static coroutine with a guarded pointer, because the model can go while the answer is
    // awaited. With no model the answer is no.
    if (!self)
        co_return QVariant(false);
    // A question still standing is answered no: the newer one is what the other device waits for.
    if (self->m_question)
        self->m_question->complete(false);
    auto standing = std::make_shared<toolkit::Completer<bool>>();
    self->m_question = standing;
    const QString title = question.what.value(owner_words::kTitle).toString();
    const CastMode mode = castModeFromName(question.what.value(owner_words::kMode).toString());
    self->m_askText = QStringLiteral("%1 wants to play “%2” here (%3).").arg(question.device, title, modeWords(mode));
    emit self->changed();
    const bool accepted = co_await waitFor(standing);
    // Clears the question just if it is still this one. When a newer question has taken its place,
    // that one must stay on screen.
    if (self && self->m_question == standing) {
        self->m_question.reset();
        emit self->changed();
    }
    co_return QVariant(accepted);
}

VelkCastHereModel::~VelkCastHereModel() {
    // The callbacks are taken back first, so that no new cast or question arrives while the rest
    // is ended.
    if (m_arrivals)
        m_arrivals->showWith(nullptr);
    if (m_links)
        m_links->stopAnswering(this);
    // Answered no, or the coroutine in ask() would wait forever and the asking device with it.
    if (m_question)
        m_question->complete(false);
    leave();
}

void VelkCastHereModel::answer(bool accept) {
    // Emptied before it is completed, so a second click finds no question, and ask() sees on
    // resuming that nothing is left to clear.
    const auto question = std::exchange(m_question, nullptr);
    emit changed();
    if (question)
        question->complete(accept);
}

void VelkCastHereModel::show(ReceivedCast* cast) {
    // The earlier cast is ended before the new one is stored, as one screen and one player serve
    // both.
    leave();
    m_cast = cast;
    m_ready = false;
    QObject::connect(cast, &ReceivedCast::changed, this, [this] {
        // Covers a cast that ends from the other side or by failing: the screen lets go without
        // being told to.
        if (m_cast && m_cast->isOver())
            leave();
        emit changed();
    });
    emit changed();
}

void VelkCastHereModel::open(QObject* mediaPlayer) {
    auto* player = qobject_cast<QMediaPlayer*>(mediaPlayer);
    if (!m_cast || m_cast->isOver() || !player)
        return;
    const QUrl medium = m_cast->facts().uri;
    // Opened so that its decoder can pull byte ranges of the stream: else the player takes no
    // move in it and the cast would play from the start, not from where the sender stood.
    openSeekable([&] { player->setSource(medium); });
}

void VelkCastHereModel::playerReady(QObject* mediaPlayer) {
    if (auto* player = qobject_cast<QMediaPlayer*>(mediaPlayer))
        start(std::make_unique<MediaPlayerCastAdapter>(player));
}

void VelkCastHereModel::start(std::unique_ptr<CastLocalPlayer> player) {
    // The player reports itself loaded more than once: the first report starts it.
    if (!m_cast || m_cast->isOver() || m_adapter || !player)
        return;
    m_adapter = std::move(player);
    m_start = std::make_unique<CastHereStart>(*m_adapter, *m_cast, m_timers(), [this] {
        m_ready = true;
        emit changed();
    });
    // Begun after it is stored, so that a leave() reached from inside these first steps finds it
    // and can stop it.
    m_start->begin();
}

void VelkCastHereModel::playerFailed() {
    // Just ends the cast with a reason. The rest is let go by the handler set in show(), once the
    // cast reports itself over.
    if (m_cast)
        m_cast->end(CastHereStart::kCannotPlay);
}

void VelkCastHereModel::leave() {
    // Emptied first, so a nested call of leave() finds no cast and does not end it a second time.
    const QPointer<ReceivedCast> cast = std::exchange(m_cast, nullptr);
    m_ready = false;
    if (cast) {
        // Cut before end(), or the cast's last change would come back into this model in the
        // middle of leaving.
        QObject::disconnect(cast, nullptr, this, nullptr);
        cast->end();
    }
    // Often reached from inside the start's own steps (a player failing on the way ends the
    // cast): it stops at once and goes once they have returned.
    if (m_start) {
        m_start->stop();
        // The empty lambda does nothing but own the start until the event loop runs it. The shared
        // pointer makes the lambda copyable, which a unique pointer would not.
        QTimer::singleShot(0, [start = std::shared_ptr<CastHereStart>(std::move(m_start))] {});
    }
    m_adapter.reset();
    emit changed();
}

QRectF VelkCastHereModel::pictureBox(QSizeF video, QSizeF area) {
    const QSizeF shape = video.width() > 0 && video.height() > 0 ? video : QSizeF(16, 9);
    // A 1920 by 1080 video in an area of 1000 by 1000 becomes 1000 by 562.5, placed 218.75 from
    // the top.
    const QSizeF size = shape.scaled(area, Qt::KeepAspectRatio);
    return QRectF(QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

QString VelkCastHereModel::title() const {
    return m_cast ? m_cast->facts().title : QString();
}

QString VelkCastHereModel::fromText() const {
    if (!m_cast)
        return {};
    const QString name = m_cast->facts().peerName;
    // The modes are named from the sender's side: soundThere means that the sound plays on this
    // device and the picture stays with the sender.
    switch (m_cast->facts().mode) {
    case CastMode::soundThere:
        return QStringLiteral("Sound from %1. The picture is there").arg(name);
    case CastMode::pictureThere:
        return QStringLiteral("Picture from %1. The sound is there").arg(name);
    case CastMode::both:
        break;
    }
    return QStringLiteral("From %1").arg(name);
}

bool VelkCastHereModel::soundOnly() const {
    return m_cast && m_cast->facts().mode == CastMode::soundThere;
}

QString VelkCastHereModel::soundTitle() const {
    return QStringLiteral("Playing the sound of %1").arg(title());
}

QString VelkCastHereModel::pictureIsOn() const {
    return m_cast ? QStringLiteral("Its picture is on %1").arg(m_cast->facts().peerName) : QString();
}

bool VelkCastHereModel::playing() const {
    return m_adapter && m_adapter->playing();
}

QString VelkCastHereModel::timeText() const {
    if (!m_adapter)
        return {};
    // An unknown duration is shown as a time of zero, while the position goes on counting.
    return castTime(m_adapter->position()) + QStringLiteral(" / ") + castTime(m_adapter->duration().value_or(Millis(0)));
}

} // namespace parvolan
