/*
 * Holds one width that stays within the limits, because both load() and set() pass it through
 * clamp() before storing it. give() only computes a width to draw during a drag and changes
 * nothing; the state moves when set() is called.
 */
#include "app/presentation/desktop/velk_sidebar_width.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/desktop_context.h"

#include <QJSEngine>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

constexpr double kGive = 14;   // the most the edge moves past a limit
constexpr double kTravel = 40; // pointer travel past a limit that gives half of it

} // namespace

VelkSidebarWidth::VelkSidebarWidth(SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {}

VelkSidebarWidth* VelkSidebarWidth::create(QQmlEngine*, QJSEngine*) {
    VelkSidebarWidth* width = DesktopContext::current().sidebarWidth;
    // Without CppOwnership the QML engine would own the returned singleton and delete it with
    // itself.
    if (width)
        QJSEngine::setObjectOwnership(width, QJSEngine::CppOwnership);
    return width;
}

Task<void> VelkSidebarWidth::load() {
    const std::optional<double> stored = m_store.getDouble(kKey);
    if (!stored || !std::isfinite(*stored))
        co_return;
    const double width = clamp(*stored);
    if (width != m_value) {
        m_value = width;
        emit valueChanged();
    }
}

void VelkSidebarWidth::set(double width) {
    const double clamped = clamp(width);
    if (clamped != m_value) {
        m_value = clamped;
        emit valueChanged();
    }
    // Saved even when the shown value did not change. save() is static and gets the store's
    // address, so a running save does not depend on this object.
    startDetached(save(&m_store, clamped), QStringLiteral("VelkSidebarWidth"));
}

double VelkSidebarWidth::clamp(double width) const {
    if (!std::isfinite(width))
        return kDefault;
    return std::clamp(width, kMin, kMax);
}

// A pull of 40 past the maximum (raw 420) gives 1 - 1/2, half of 14, so 387 is shown; a pull of
// 120 (raw 500) gives 390.5.
double VelkSidebarWidth::give(double raw) const {
    if (raw > kMax)
        return kMax + (1 - 1 / ((raw - kMax) / kTravel + 1)) * kGive;
    if (raw < kMin)
        return kMin - (1 - 1 / ((kMin - raw) / kTravel + 1)) * kGive;
    return raw;
}

Task<void> VelkSidebarWidth::save(SettingsStore* store, double width) {
    const bool saved = co_await store->setDouble(kKey, width);
    if (!saved)
        LoggingService::warning(QStringLiteral("Could not save the sidebar width"), QStringLiteral("VelkSidebarWidth"));
}

} // namespace parvolan
