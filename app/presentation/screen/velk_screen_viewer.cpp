/*
 * Turns pointer, wheel and key events on a phone's picture into messages for the device, and works
 * out the shapes to draw it in. Events go into m_input, whose messages come back through send()
 * and on to the engine. The ratio comes from the picture once it has a size, before that from the
 * screen the device reported, and failing both from a preset. refit() remembers the last ratio it
 * used, so it can tell a real change of shape from a repeat.
 */
#include "app/presentation/screen/velk_screen_viewer.h"

#include "app/presentation/live/device_preset.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/screen/screen_context.h"
#include "app/presentation/screen/screen_window_size.h"
#include "app/services/picture_sharing/velk_camera.h"

#include <QClipboard>
#include <QGuiApplication>

namespace parvolan {

namespace {

// A failed write is only logged: enterSends() reads the store each time, so there is no local
// value to roll back.
Task<void> keepEnterSends(Task<bool> write) {
    const bool kept = co_await std::move(write);
    if (!kept)
        LoggingService::warning(QStringLiteral("The Enter choice was not saved"), QStringLiteral("Screen page"));
}

} // namespace

VelkScreenViewer::VelkScreenViewer(QObject* parent)
    : VelkScreenViewer(ScreenContext::current().engine, ScreenContext::current().settings, {}, parent) {
    setActions(ScreenContext::current().actions);
}

VelkScreenViewer::VelkScreenViewer(VelkCamera* engine, SettingsStore* settings, DeadlineTimers timers, QObject* parent)
    : VelkScreenWatch(engine, settings, parent),
      m_input(m_view, [this](const QJsonObject& map) { send(map); }, std::move(timers), [this] { emit fingerChanged(); }) {
    m_input.setEnterSends(enterSends());
    if (settings)
        connect(settings, &SettingsStore::changed, this, [this](const QString& key) {
            // The signal reports changes of other settings too.
            if (key != kEnterSendsKey)
                return;
            // m_input is told the value rather than reading the store, so each change has to be
            // pushed to it.
            m_input.setEnterSends(enterSends());
            emit enterSendsChanged();
        });
}

// Closing has to happen here, not in the base destructor: by then m_input is destroyed and the
// virtual endInput() no longer reaches this class, so held input would not be let go.
VelkScreenViewer::~VelkScreenViewer() { close(); }

void VelkScreenViewer::endInput() { m_input.end(); }

// A 1080 by 2400 picture gives 0.45; the cast matters, as integer division would give 0. Sizes of
// zero fall through to the next source, so nothing is divided by zero.
double VelkScreenViewer::aspect() const {
    if (pictureWidth() > 0 && pictureHeight() > 0)
        return double(pictureWidth()) / pictureHeight();
    const CameraWatch* watch = watched();
    if (watch && watch->info.device && watch->info.device->screenW > 0 && watch->info.device->screenH > 0)
        return double(watch->info.device->screenW) / watch->info.device->screenH;
    return DevicePreset::from(std::nullopt, name()).aspect;
}

QVariantMap VelkScreenViewer::look() const {
    const CameraWatch* watch = watched();
    return watch && watch->info.device ? watch->info.device->toJson().toVariantMap() : QVariantMap();
}

// The preset supplies the frame around the picture, while aspect() supplies the picture's own
// ratio, so the frame follows a picture that turns.
double VelkScreenViewer::frameAspect() const {
    const CameraWatch* watch = watched();
    const DevicePreset preset = DevicePreset::from(watch ? watch->info.device : std::nullopt, name());
    return DevicePreset::frameAspect(preset, aspect());
}

bool VelkScreenViewer::computer() const {
    const CameraWatch* watch = watched();
    return watch && watch->info.device && watch->info.device->kind == QLatin1String("computer");
}

QString VelkScreenViewer::model() const {
    const CameraWatch* watch = watched();
    return watch && watch->info.device ? watch->info.device->model.value_or(QString()) : QString();
}

QString VelkScreenViewer::maker() const {
    const CameraWatch* watch = watched();
    return watch && watch->info.device ? watch->info.device->maker.value_or(QString()) : QString();
}

bool VelkScreenViewer::enterSends() const {
    // A missing value reads as on.
    return !settings() || settings()->getBool(kEnterSendsKey).value_or(true);
}

// Emits nothing itself: enterSendsChanged comes from the store's change signal, handled in the
// constructor. Setting the current value again writes nothing.
void VelkScreenViewer::setEnterSends(bool on) {
    if (!settings() || on == enterSends())
        return;
    startDetached(keepEnterSends(settings()->setBool(kEnterSendsKey, on)), QStringLiteral("Screen page"));
}

void VelkScreenViewer::setBox(double width, double height) { m_view.box = QSizeF(std::max(0.0, width), std::max(0.0, height)); }

void VelkScreenViewer::pointerDown(int id, double x, double y, int button) {
    m_input.pointerDown(id, {x, y}, Qt::MouseButton(button));
}

void VelkScreenViewer::pointerMove(int id, double x, double y) { m_input.pointerMove(id, {x, y}); }
void VelkScreenViewer::pointerUp(int id, double x, double y, bool cancelled) { m_input.pointerUp(id, {x, y}, cancelled); }
void VelkScreenViewer::wheel(double x, double y, double angleX, double angleY, double pixelX, double pixelY, int phase) {
    const QPointF at(x, y);
    switch (Qt::ScrollPhase(phase)) {
    case Qt::ScrollBegin:
        m_input.panStart(at);
        break;
    case Qt::ScrollUpdate:
        // The fingers' own distance where the trackpad tells it; Qt gives both the content's way.
        m_input.panUpdate(at, pixelX != 0 || pixelY != 0 ? QPointF(pixelX, pixelY) : QPointF(angleX, angleY));
        break;
    // The lift takes no position, unlike the start and the updates.
    case Qt::ScrollEnd:
        m_input.lift();
        break;
    // Coasting arrives after the fingers have left the trackpad, when the pan's finger has already
    // been lifted.
    case Qt::ScrollMomentum:
        break;
    case Qt::NoScrollPhase:
        m_input.wheel(at, wheelScroll({angleX, angleY}));
        break;
    }
}

// The clipboard is passed as a callable, so its text is fetched when m_input asks for it and not
// on every key press.
bool VelkScreenViewer::key(int key, int modifiers, const QString& text, bool repeat) {
    return m_input.key(key, Qt::KeyboardModifiers(modifiers), text, repeat, [] {
        const QClipboard* const clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text() : QString();
    }, [this] { emit closeWanted(); });
}

void VelkScreenViewer::button(const QString& key) { m_input.button(key); }

QVariantMap VelkScreenViewer::refit(double displayWidth, double displayHeight) {
    const CameraWatch* watch = watched();
    const std::optional<DeviceLook> look = watch ? watch->info.device : std::nullopt;
    const DevicePreset preset = DevicePreset::from(look, name());
    double a = 0;
    if (pictureWidth() > 0 && pictureHeight() > 0) {
        a = double(pictureWidth()) / pictureHeight();
        // The first picture is compared with the preset's ratio, later ones with the last fitted.
        // After a fit at 0.45, a turn to 2400 by 1080 gives about 2.22 and fits again.
        if (!VelkScreenWindow::refits(a, m_fitted.value_or(preset.aspect)))
            return {};
    } else if (look && !m_lookFitted) {
        // The window was sized before the device told its screen, which comes with the watch.
        a = look->screenW > 0 && look->screenH > 0 ? double(look->screenW) / look->screenH : preset.aspect;
    } else {
        return {};
    }
    // Once a fit was made with the look known, the look alone causes no further one, even if the
    // picture's size goes back to zero.
    m_lookFitted = m_lookFitted || look.has_value();
    m_fitted = a;
    // The window is sized for the whole drawn device, but m_fitted keeps the bare picture ratio,
    // so the next comparison is between like values.
    const QSizeF size = VelkScreenWindow::sizeFor(DevicePreset::frameAspect(preset, a), QSizeF(displayWidth, displayHeight));
    return {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()},
            {QStringLiteral("aspect"), size.width() / size.height()}};
}

} // namespace parvolan
