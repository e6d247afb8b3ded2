/*
 * Turns the chosen mode and the desktop's preference into one dark flag, and stores the choice. A
 * change of choice passes through assign, which updates the mode and then recomputes the flag; a
 * desktop change enters at refreshDark directly. Only setMode starts a save, so load does not
 * write back what it has just read.
 */
#include "app/presentation/theme/velk_appearance.h"
#include "app/core/async/task.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/core/log/logging_service.h"

namespace parvolan {

namespace {

const QString kVelkAppearanceTag = QStringLiteral("Appearance");

// The store outlives the appearance: the composition root makes it first and ends it last.
Task<void> save(SettingsStore* store, ThemeMode mode) {
    // The coroutine holds its own copy of the mode, so a later change does not alter what this
    // save writes.
    const bool written = co_await store->setString(VelkAppearance::kSettingKey, VelkAppearance::nameOf(mode));
    if (!written)
        LoggingService::warning(QStringLiteral("Appearance choice could not be saved"), kVelkAppearanceTag);
}

} // namespace

VelkAppearance::VelkAppearance(SystemAppearance* platform, SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_store(store) {
    if (platform)
        connect(platform, &SystemAppearance::darkChanged, this, &VelkAppearance::refreshDark);
    // No signal has fired yet, so a desktop that is already dark must be read here.
    refreshDark();
}

VelkAppearance::~VelkAppearance() = default;

QString VelkAppearance::nameOf(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> VelkAppearance::modeNamed(const QString& name) {
    // Comparing through nameOf keeps both directions in step. The match is exact: "dark" is found,
    // "Dark" gives nullopt.
    for (const ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (nameOf(mode) == name)
            return mode;
    }
    return std::nullopt;
}

Task<void> VelkAppearance::load() {
    // A value of another type reads as nothing, and nothing means system.
    const std::optional<QString> stored = m_store.getString(kSettingKey);
    assign(stored ? modeNamed(*stored).value_or(ThemeMode::system) : ThemeMode::system);
    co_return;
}

void VelkAppearance::setMode(ThemeMode mode) {
    assign(mode);
    startDetached(save(&m_store, mode), kVelkAppearanceTag);
}

void VelkAppearance::setModeName(const QString& name) {
    if (const auto mode = modeNamed(name)) {
        setMode(*mode);
        return;
    }
    LoggingService::warning(QStringLiteral("Ignored unknown appearance \"%1\"").arg(name),
                            kVelkAppearanceTag);
}

void VelkAppearance::setModeAnimated(const QString& name, const QVariant& origin) {
    // An unknown name goes to setModeName just for its warning; no reveal is started for it.
    if (!modeNamed(name)) {
        setModeName(name);
        return;
    }
    // The reveal freezes the old look, then calls setModeName itself.
    if (m_revealer && QMetaObject::invokeMethod(m_revealer, "change", Q_ARG(QVariant, QVariant(name)),
                                                Q_ARG(QVariant, origin)))
        return;
    // Reached without a revealer, or when its "change" method could not be invoked.
    setModeName(name);
}

void VelkAppearance::setRevealer(QObject* revealer) {
    if (m_revealer == revealer)
        return;
    m_revealer = revealer;
    emit revealerChanged();
}

void VelkAppearance::assign(ThemeMode mode) {
    if (m_mode != mode) {
        m_mode = mode;
        emit modeChanged();
    }
    // Runs after modeChanged, so a direct handler of that signal still reads the old dark value.
    // It also runs when the mode stayed the same, which is harmless because refreshDark emits only
    // on a difference.
    refreshDark();
}

void VelkAppearance::refreshDark() {
    bool dark = false;
    switch (m_mode) {
    case ThemeMode::dark:
        dark = true;
        break;
    case ThemeMode::light:
        dark = false;
        break;
    case ThemeMode::system:
        dark = m_platform && m_platform->isDark();
        break;
    }
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

} // namespace parvolan
