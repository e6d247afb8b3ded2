/*
 * Turns the service's current cast into plain values and button actions for an interface. follow()
 * picks up a new cast and hooks its signals, and changes reach the interface through the one
 * changed() signal, after which the values are read afresh from the cast. A slider drag is held
 * here until release() sends it as a seek. Overlays count themselves on the cast, which decides
 * whether the corner shows, and holdLocal() keeps an overlay's own player paused while picture and
 * sound play on the receiver.
 */
#include "app/presentation/cast/velk_cast_controls.h"

#include "app/core/async/detached.h"
#include "app/presentation/cast/cast_words.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "app/presentation/kit/velk_toasts.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {
const QString kControlsTag = QStringLiteral("Cast");
}

VelkCastControlsModel::VelkCastControlsModel(QObject* parent)
    : VelkCastControlsModel(VelkCastContext::current().cast, VelkCastContext::current().toasts, parent) {}

VelkCastControlsModel::VelkCastControlsModel(CastService& service, VelkToasts* toasts, QObject* parent)
    : VelkCastControlsModel(&service, toasts, parent) {}

VelkCastControlsModel::VelkCastControlsModel(CastService* service, VelkToasts* toasts, QObject* parent)
    : QObject(parent), m_service(service), m_toasts(toasts) {
    // The tick just repeats changed(), so the position text and the slider are read again between
    // the cast's own reports. No time is counted here.
    m_ticker.setInterval(250);
    QObject::connect(&m_ticker, &QTimer::timeout, this, &VelkCastControlsModel::changed);
    // Without casting in this run (a test of other pages), there is never a cast to show.
    if (!service)
        return;
    QObject::connect(service, &CastService::currentChanged, this, &VelkCastControlsModel::follow);
    QObject::connect(service, &CastService::noticeChanged, this, &VelkCastControlsModel::tell);
    QObject::connect(service, &CastService::startingChanged, this, &VelkCastControlsModel::changed);
    // Called once by hand, because a cast that was already running when this model was made sends
    // no currentChanged for it.
    follow();
}

VelkCastControlsModel::~VelkCastControlsModel() {
    // Takes this model's count off the cast. Left on, overlays() would stay above zero and the
    // corner would remain hidden.
    setOverlay(false);
}

void VelkCastControlsModel::follow() {
    const std::shared_ptr<CastPlayback> now = m_service ? m_service->current() : nullptr;
    if (now == m_playback)
        return;
    const bool counted = m_overlay;
    if (counted && m_playback)
        m_playback->addOverlay(-1);
    // Both connections are cut by their handles, since other owners of the shared pointer can keep
    // the old cast alive and signalling.
    QObject::disconnect(m_playbackChanged);
    QObject::disconnect(m_overlaysChanged);
    // The last cast stays shown until another starts, so an ending cast's final state is read.
    if (now) {
        m_playback = now;
        m_playbackChanged = QObject::connect(now.get(), &CastPlayback::changed, this, [this] {
            // A running timer is left alone: start() would restart its interval, and reports
            // arriving faster than 250 ms would then keep it from firing.
            if (playing() && !m_ticker.isActive())
                m_ticker.start();
            else if (!playing())
                m_ticker.stop();
            updateShowing();
            holdLocal();
            emit changed();
        });
        m_overlaysChanged = QObject::connect(now.get(), &CastPlayback::overlaysChanged, this, &VelkCastControlsModel::changed);
        if (counted)
            now->addOverlay(1);
    }
    updateShowing();
    holdLocal();
    emit changed();
}

void VelkCastControlsModel::tell() {
    // A notice stays with the service until a model that tells notices takes it, so models with
    // the flag off must not clear it.
    if (!m_tells || !m_service || !m_service->notice())
        return;
    const QString text = *m_service->notice();
    // The text is copied first because this clears it. Clearing before the toast also means that a
    // noticeChanged sent from here finds no notice and returns.
    m_service->setNotice(std::nullopt);
    if (m_toasts)
        m_toasts->show(text, VelkToasts::Tone::Warning);
}

void VelkCastControlsModel::setTellsNotices(bool tells) {
    if (tells == m_tells)
        return;
    m_tells = tells;
    // A notice that came before the flag was set is told now, as no further signal would announce
    // it.
    tell();
    emit changed();
}

void VelkCastControlsModel::setOverlay(bool overlay) {
    // The check keeps a repeated call from counting this model twice on the same cast.
    if (overlay == m_overlay)
        return;
    m_overlay = overlay;
    if (m_playback)
        m_playback->addOverlay(overlay ? 1 : -1);
    holdLocal();
    emit changed();
}

void VelkCastControlsModel::setShowPath(const QString& path) {
    if (path == m_showPath)
        return;
    m_showPath = path;
    updateShowing();
    emit changed();
}

void VelkCastControlsModel::updateShowing() {
    // Without a path the overlay flag is left to whoever sets it directly.
    if (m_showPath.isEmpty())
        return;
    // Runs on each report of the cast, and setOverlay() returns early when the answer is the same,
    // so the count moves just when the match begins or ends.
    setOverlay(m_playback && !m_playback->isOver() && m_playback->path() == m_showPath);
}

QString VelkCastControlsModel::path() const {
    return m_playback ? m_playback->path() : QString();
}

int VelkCastControlsModel::mode() const {
    // With no cast the mode reads as both, so check active() before relying on it.
    return m_playback ? int(m_playback->mode()) : int(CastMode::both);
}

bool VelkCastControlsModel::over() const {
    // Having no cast counts as over, which lets a caller treat "none yet" and "ended" alike.
    return !m_playback || m_playback->isOver();
}

void VelkCastControlsModel::setLocalPlayer(QObject* player) {
    // Null, or an object of another type, becomes null here and so lets go of the player held
    // before.
    CastLocalPlayer* const local = qobject_cast<CastLocalPlayer*>(player);
    if (local == m_local)
        return;
    QObject::disconnect(m_localChanged);
    m_local = local;
    if (local)
        m_localChanged = QObject::connect(local, &CastLocalPlayer::changed, this, &VelkCastControlsModel::holdLocal);
    holdLocal();
    emit changed();
}

// A viewer opened on a file that plays there in full: its player waits, paused, to take over.
void VelkCastControlsModel::holdLocal() {
    if (!m_overlay || !m_local || !m_playback || m_playback->isOver() || m_playback->mode() != CastMode::both)
        return;
    // A cast that already has a local player keeps it. The pause below then applies just if that
    // player is this one.
    if (!m_playback->local())
        m_playback->attach(m_local);
    // Asking playing() first ends the loop: pausing can make the player signal a change, which
    // leads back into this method.
    if (m_playback->local() == m_local && m_local->playing())
        m_local->pause();
}

bool VelkCastControlsModel::cornerVisible() const {
    // One overlay counted on the cast is enough to hide the corner, whichever model added it.
    return m_playback && !m_playback->isOver() && m_playback->overlays() == 0;
}

QString VelkCastControlsModel::startingOn() const {
    // The start must be for this model's own file; a cast of another file that is starting gives
    // an empty name.
    if (!m_service || m_showPath.isEmpty() || !m_service->starting() || m_service->starting()->first != m_showPath)
        return {};
    return m_service->starting()->second.name;
}

QString VelkCastControlsModel::targetName() const {
    return m_playback ? m_playback->target().name : QString();
}

QString VelkCastControlsModel::title() const {
    return m_playback ? m_playback->title() : QString();
}

QString VelkCastControlsModel::words() const {
    return m_playback ? castWords(m_playback->target(), m_playback->mode(), m_playback->status()) : QString();
}

QString VelkCastControlsModel::glyph() const {
    if (!m_playback)
        return {};
    const CastTarget& target = m_playback->target();
    if (target.kind == CastKind::parvolan)
        return QStringLiteral("devices");
    return target.pictures ? QStringLiteral("tv") : QStringLiteral("speaker");
}

Millis VelkCastControlsModel::lengthOf() const {
    // An unknown length becomes 0, which canSeek(), fraction() and lengthText() all read as "no
    // length".
    return m_playback ? m_playback->length().value_or(Millis(0)) : Millis(0);
}

double VelkCastControlsModel::fraction() const {
    const qint64 length = lengthOf().count();
    // Guards the division below. With a length of 120,000 ms and a position of 30,000 ms the
    // result is 0.25.
    if (length <= 0 || !m_playback)
        return 0;
    // During a drag the slider shows the finger's place, so the receiver's reports do not pull it
    // back.
    if (m_drag >= 0)
        return std::clamp(m_drag, 0.0, 1.0);
    return std::clamp(double(m_playback->position().count()) / double(length), 0.0, 1.0);
}

QString VelkCastControlsModel::positionText() const {
    if (!m_playback)
        return castTime(Millis(0));
    // The time shown is that of the place dragged to: 0.25 of 120,000 ms gives the text for 30,000
    // ms.
    if (m_drag >= 0)
        return castTime(Millis(std::llround(fraction() * double(lengthOf().count()))));
    return castTime(m_playback->position());
}

QString VelkCastControlsModel::lengthText() const {
    return lengthOf().count() > 0 ? castTime(lengthOf()) : QString();
}

bool VelkCastControlsModel::canSeek() const {
    return lengthOf().count() > 0;
}

bool VelkCastControlsModel::playing() const {
    return m_playback && m_playback->status().playing;
}

bool VelkCastControlsModel::buffering() const {
    // A receiver that reports buffering while paused is not shown as buffering.
    return m_playback && m_playback->status().buffering && m_playback->status().playing;
}

bool VelkCastControlsModel::muted() const {
    return m_playback && m_playback->status().muted;
}

bool VelkCastControlsModel::canMute() const {
    // With just the picture on the receiver there is no sound there to mute.
    return m_playback && m_playback->mode() != CastMode::pictureThere;
}

void VelkCastControlsModel::setDragFraction(double fraction) {
    if (!canSeek())
        return;
    // Kept as given and clamped when read. A negative value means no drag, as in fraction() and
    // release().
    m_drag = fraction;
    emit changed();
}

void VelkCastControlsModel::release() {
    if (m_drag < 0)
        return;
    // Must be read before the drag is cleared, or fraction() would give the receiver's position
    // and the seek would go nowhere.
    const double at = fraction();
    m_drag = -1;
    if (m_playback && canSeek() && !m_playback->isOver())
        startDetached(m_playback->seek(Millis(std::llround(at * double(lengthOf().count())))), kControlsTag);
    emit changed();
}

void VelkCastControlsModel::toggle() {
    if (m_playback && !m_playback->isOver())
        m_playback->toggle();
}

void VelkCastControlsModel::skip(int seconds) {
    // The long long factor keeps the product from overflowing an int. A negative number gives a
    // negative step, so -10 becomes -10,000 ms.
    if (m_playback && !m_playback->isOver())
        m_playback->skip(Millis(seconds * 1000LL));
}

void VelkCastControlsModel::toggleMute() {
    if (m_playback && !m_playback->isOver() && canMute())
        startDetached(m_playback->setMuted(!muted()), kControlsTag);
}

bool VelkCastControlsModel::holds(QObject* player) const {
    return player && m_playback && !m_playback->isOver() && m_playback->local() == player;
}

void VelkCastControlsModel::stop(bool here) {
    if (m_playback && !m_playback->isOver())
        startDetached(m_playback->stop(here), kControlsTag);
}

} // namespace parvolan
