/*
 * Holds the one toast on show and moves it through the phases Shown, Leaving and Empty. show
 * starts a timer that ends in dismiss, which begins the exit, and the layer then reports back
 * through exitFinished. Each toast has a serial, and calls carrying an older one are ignored, so a
 * late timer or animation cannot touch the toast that replaced it. Without a layer, new toasts are
 * dropped, not queued.
 */
#include "app/presentation/kit/velk_toasts.h"

#include "app/presentation/theme/velk_icons.h"

#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/kit_context.h"
#include "app/core/log/logging_service.h"

#include <QJSEngine>

#include <utility>

namespace parvolan {

VelkToasts::VelkToasts(std::unique_ptr<KitTimer> timer, QObject* parent)
    : QObject(parent)
    , m_timer(std::move(timer)) {}

VelkToasts::~VelkToasts() = default;

VelkToasts* VelkToasts::create(QQmlEngine*, QJSEngine*) {
    VelkToasts* toasts = KitContext::current().toasts;
    // The toasts object belongs to the C++ side; without this the QML engine would take the
    // singleton as its own and delete it.
    if (toasts)
        QJSEngine::setObjectOwnership(toasts, QJSEngine::CppOwnership);
    return toasts;
}

void VelkToasts::showInRun(const QString& message, Tone tone) {
    if (VelkToasts* toasts = KitContext::current().toasts)
        toasts->show(message, tone);
}

void VelkToasts::setHasLayer(bool present) {
    if (m_hasLayer == present)
        return;
    m_hasLayer = present;
    emit hasLayerChanged();
    // With the layer gone no exit animation can report back, so the phase skips Leaving and goes
    // straight to Empty.
    if (!present && m_phase != Phase::Empty) {
        m_timer->stop();
        m_phase = Phase::Empty;
        emit changed();
    }
}

QString VelkToasts::defaultIcon(Tone tone) {
    switch (tone) {
    case Tone::Success:
        return icons::check;
    case Tone::Warning:
        return icons::warning;
    case Tone::Danger:
        return icons::close;
    case Tone::Neutral:
        break;
    }
    return icons::info;
}

void VelkToasts::setTopInset(double inset) {
    if (inset == m_topInset)
        return;
    m_topInset = inset;
    emit topInsetChanged();
}

void VelkToasts::showWithAction(const QString& message, Tone tone, const QString& actionLabel,
                                std::function<void()> action, int durationMs) {
    // This must come first, since show clears the label and action set below.
    show(message, tone, durationMs);
    if (!m_hasLayer)
        return;
    m_actionLabel = actionLabel;
    m_action = std::move(action);
    emit changed();
}

void VelkToasts::act(int serial) {
    if (serial != m_serial || m_phase != Phase::Shown || !m_action)
        return;
    // Taken first: the action may show a toast of its own, which replaces this one.
    const std::function<void()> action = std::exchange(m_action, {});
    dismiss(serial);
    action();
}

void VelkToasts::show(const QString& message, Tone tone, int durationMs, const QString& icon) {
    if (!m_hasLayer)
        return;
    m_timer->stop();
    m_actionLabel.clear();
    m_action = {};
    // If toast 4 is replaced by toast 5, a dismiss(4) still on its way no longer matches and does
    // nothing.
    ++m_serial;
    m_message = message;
    m_tone = tone;
    m_icon = icon.isEmpty() ? defaultIcon(tone) : icon;
    m_phase = Phase::Shown;
    // A toast lives a few seconds; the log keeps what the owner was told, after it went.
    LoggingService::info(message, QStringLiteral("Toast"));
    emit changed();
    // A copy for the timer: reading m_serial when it fires would give the newest toast's number
    // and defeat the check.
    const int shown = m_serial;
    m_timer->start(durationMs, [this, shown] { dismiss(shown); });
}

void VelkToasts::dismiss(int serial) {
    if (serial != m_serial || m_phase != Phase::Shown)
        return;
    // A toast can be dismissed before its time is up, with the timer still running.
    m_timer->stop();
    m_phase = Phase::Leaving;
    emit changed();
}

void VelkToasts::exitFinished(int serial) {
    if (serial != m_serial || m_phase != Phase::Leaving)
        return;
    m_phase = Phase::Empty;
    emit changed();
}

} // namespace parvolan
