/*
 * Lets a cast steer whichever video controller the page currently has. The QML-side object keeps
 * one adapter as its child for its whole life and passes controller changes on to it, so the
 * player it exposes stays the same while the controller behind it is swapped. Commands and reads
 * are forwarded to that controller; with none, commands do nothing and reads give neutral values
 * such as zero, false or speed 1.0.
 */
#include "app/presentation/video/video_cast_player.h"

#include "app/presentation/video/video_controller.h"

namespace parvolan {

VideoCastPlayer::VideoCastPlayer(QObject* parent) : QObject(parent), m_adapter(new VideoCastAdapter(this)) {}

void VideoCastPlayer::setController(VideoController* controller) {
    if (controller == m_controller)
        return;
    m_controller = controller;
    m_adapter->setController(controller);
    emit controllerChanged();
}

VideoCastAdapter::~VideoCastAdapter() {
    // Said while the player can still be steered: the cast pauses it or gives back its speed.
    emit closing();
}

void VideoCastAdapter::setController(VideoController* controller) {
    if (controller == m_controller)
        return;
    // The old connection goes first, so a controller that was swapped out can no longer announce
    // changes through this adapter.
    QObject::disconnect(m_changed);
    m_controller = controller;
    if (controller)
        m_changed = QObject::connect(controller, &VideoController::changed, this, &CastLocalPlayer::changed);
    emit changed();
}

bool VideoCastAdapter::initialised() const {
    return m_controller && m_controller->initialised();
}

Millis VideoCastAdapter::position() const {
    return m_controller ? Millis(m_controller->position()) : Millis(0);
}

std::optional<Millis> VideoCastAdapter::duration() const {
    // A length of 0 means unknown, so it is answered as no duration instead of as a zero-length
    // video.
    if (!m_controller || m_controller->length() <= 0)
        return std::nullopt;
    return Millis(m_controller->length());
}

bool VideoCastAdapter::playing() const {
    return m_controller && m_controller->playing();
}

void VideoCastAdapter::play() {
    if (m_controller)
        m_controller->play();
}

void VideoCastAdapter::pause() {
    if (m_controller)
        m_controller->pause();
}

void VideoCastAdapter::seek(Millis position) {
    if (m_controller)
        m_controller->seek(position.count());
}

void VideoCastAdapter::setSpeed(double speed) {
    if (m_controller)
        m_controller->setSpeed(speed);
}

double VideoCastAdapter::speed() const {
    return m_controller ? m_controller->speed() : 1.0;
}

void VideoCastAdapter::setVolume(double volume) {
    if (m_controller)
        m_controller->setVolume(volume);
}

bool VideoCastAdapter::buffering() const {
    return m_controller && m_controller->buffering();
}

bool VideoCastAdapter::failed() const {
    return m_controller && !m_controller->error().isEmpty();
}

} // namespace parvolan
