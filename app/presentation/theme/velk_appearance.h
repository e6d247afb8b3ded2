#pragma once

#include "app/core/async/task.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;
class SystemAppearance;

// The three appearance choices; their names are what the settings store keeps.
enum class ThemeMode { system, light, dark };

// The appearance the owner chose, for the whole process, and the brightness it gives: the
// choice itself for light and dark, the desktop's preference for system. QML reads and sets
// the choice by name ("system", "light", "dark") and binds its colours to `dark`.
class VelkAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The appearance is the process's one: VelkTheme.appearance")
    Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY modeChanged)
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    // The window's theme reveal, when one is shown (it sets itself here): it animates changes.
    Q_PROPERTY(QObject* revealer READ revealer WRITE setRevealer NOTIFY revealerChanged)
public:
    static inline const QString kSettingKey = QStringLiteral("velk_appearance");

    // Follows `platform` for the system choice (without one, system means light) and keeps
    // the choice in `store`.
    VelkAppearance(SystemAppearance* platform, SettingsStore& store, QObject* parent = nullptr);
    ~VelkAppearance() override;

    static QString nameOf(ThemeMode mode);
    static std::optional<ThemeMode> modeNamed(const QString& name);

    ThemeMode mode() const { return m_mode; }
    QString modeName() const { return nameOf(m_mode); }
    bool isDark() const { return m_dark; }

    // Takes the saved choice from the settings store; a missing or unknown value means system.
    // Called once at start-up, before the first frame.
    Task<void> load();

    // Changes the choice at once and then saves it; the caller does not wait for the disk.
    // The choice is saved even when it is the current one.
    void setMode(ThemeMode mode);
    // From QML; a name that is no mode is ignored.
    void setModeName(const QString& name);
    // The same change, played by the theme reveal as an oval growing from `origin` (a point in
    // the window, or nothing for the bottom centre); without a reveal it is applied at once.
    Q_INVOKABLE void setModeAnimated(const QString& name, const QVariant& origin = {});

    QObject* revealer() const { return m_revealer; }
    void setRevealer(QObject* revealer);

signals:
    void modeChanged();
    void darkChanged();
    void revealerChanged();

private:
    void assign(ThemeMode mode);
    void refreshDark();

    QPointer<SystemAppearance> m_platform;
    SettingsStore& m_store;
    QPointer<QObject> m_revealer;
    ThemeMode m_mode = ThemeMode::system;
    bool m_dark = false;
};

} // namespace parvolan
