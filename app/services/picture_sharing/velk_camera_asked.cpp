// What the watcher does for the device whose picture it shows and for the person here: focus at
// a point or automatically, thumbnail strips and stills of the view sent back, and a background
// photo the device sends kept as the look's background.

#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

const QString kAskedTag = QStringLiteral("Picture engine");

} // namespace

Task<bool> VelkCamera::focusAt(QString key, double x, double y) {
    const QPointer<VelkCamera> self(this);
    const CameraWatch* watch = watching(key);
    if (!watch || !watch->view)
        co_return false;
    const int generation = watch->generation;
    // The host knows how the look turned and cut the picture: the point goes back to the camera's own.
    const std::optional<QPointF> point =
        co_await m_deps.io->toCamera(*watch->view, std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
    if (!self || !point)
        co_return false;
    CameraWatch* now = self->watchOf(key);
    if (!now || now->generation != generation)
        co_return false;
    self->askFocus(*now, point);
    co_return true;
}

void VelkCamera::focusAuto(const QString& key) {
    if (CameraWatch* watch = watchOf(key))
        askFocus(*watch, std::nullopt);
}

void VelkCamera::askFocus(CameraWatch& watch, std::optional<QPointF> point) {
    if (!watch.link || !watch.stream || watch.link->isClosed())
        return;
    QJsonObject message = onStream("focus", *watch.stream);
    if (point) {
        message.insert(QStringLiteral("x"), point->x());
        message.insert(QStringLiteral("y"), point->y());
    } else {
        message.insert(QStringLiteral("auto"), true);
    }
    watch.link->send(message);
    watch.focusState = point ? QStringLiteral("searching") : QStringLiteral("auto");
    touch();
}

void VelkCamera::sendSide(const CameraWatch& watch, int kind, const QByteArray& payload) {
    if (watch.link && watch.stream && !watch.link->isClosed())
        watch.link->sendBytes(CameraSide{kind, *watch.stream, payload}.encode());
}

void VelkCamera::wantThumbs(CameraWatch& watch, bool on) {
    // Every ask restarts the rounds; a round already running sends nothing once it ends.
    ++watch.thumbsAsk;
    watch.thumbsTimer.reset();
    watch.thumbsBusy = false;
    if (on)
        nextThumbs(watch.key, watch.thumbsAsk);
}

void VelkCamera::nextThumbs(const QString& key, int ask) {
    CameraWatch* watch = watchOf(key);
    if (!watch || watch->thumbsAsk != ask)
        return;
    watch->thumbsTimer = timer();
    const QPointer<VelkCamera> self(this);
    watch->thumbsTimer->start(kThumbsEvery, [self, key, ask] {
        if (!self)
            return;
        CameraWatch* due = self->watchOf(key);
        if (!due || due->thumbsAsk != ask)
            return;
        if (!due->thumbsBusy && due->view && due->link && due->stream) {
            due->thumbsBusy = true;
            startDetached(self->sendThumbs(key, ask), kAskedTag);
        }
        // The next round's alarm replaces this one once it has finished firing.
        QMetaObject::invokeMethod(
            self.data(), [self, key, ask] { if (self) self->nextThumbs(key, ask); }, Qt::QueuedConnection);
    });
}

Task<void> VelkCamera::sendThumbs(QString key, int ask) {
    const QPointer<VelkCamera> self(this);
    const CameraWatch* watch = watching(key);
    if (!watch || !watch->view)
        co_return;
    const std::optional<QByteArray> strip = co_await m_deps.io->thumbs(*watch->view);
    if (!self)
        co_return;
    CameraWatch* now = self->watchOf(key);
    if (!now || now->thumbsAsk != ask)
        co_return;
    now->thumbsBusy = false;
    if (strip)
        self->sendSide(*now, CameraSide::kThumbs, *strip);
}

Task<void> VelkCamera::sendStill(QString key, int generation) {
    const QPointer<VelkCamera> self(this);
    const CameraWatch* watch = watching(key);
    if (!watch || !watch->view)
        co_return;
    const std::optional<QByteArray> still = co_await m_deps.io->snapshot(*watch->view);
    if (!self || !still)
        co_return;
    const CameraWatch* now = self->watching(key);
    if (now && now->generation == generation)
        self->sendSide(*now, CameraSide::kStill, *still);
}

Task<void> VelkCamera::keepBackground(QString key, int generation, QByteArray jpeg) {
    const QPointer<VelkCamera> self(this);
    // The host bounds what it keeps (size, kind of picture): a device sends what it likes.
    const std::optional<QString> path = co_await m_deps.io->keepBackground(std::move(jpeg));
    if (!self || !path)
        co_return;
    const CameraWatch* now = self->watching(key);
    if (!now || now->generation != generation)
        co_return;
    QJsonObject look = self->lookOf(key);
    QJsonObject background = look.value(QLatin1String("background")).toObject();
    background.insert(QStringLiteral("kind"), QStringLiteral("photo"));
    background.insert(QStringLiteral("photo"), *path);
    look.insert(QStringLiteral("background"), background);
    self->setLook(key, look);
}

} // namespace parvolan
