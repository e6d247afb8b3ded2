#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class SettingsStore;

// How wide the sidebar of the main window is, shared by every sidebar of the process and kept
// in the settings store, so the width a user chose comes back at the next start. It is saved
// when a gesture ends, never on each pointer move.
class VelkSidebarWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(double minimum READ minimum CONSTANT)
    Q_PROPERTY(double maximum READ maximum CONSTANT)
    Q_PROPERTY(double standard READ standard CONSTANT)
public:
    static inline const QString kKey = QStringLiteral("parvolan.desktop.sidebar_width");
    static constexpr double kMin = 184;
    static constexpr double kMax = 380;
    static constexpr double kDefault = 228;

    explicit VelkSidebarWidth(SettingsStore& store, QObject* parent = nullptr);

    // The one of the process, made on first use. It reads and saves through whichever settings
    // store is installed at that moment, so a store replaced later is never held on to.
    // What QML reads as `VelkSidebarWidth`: the run's one, from the app context.
    static VelkSidebarWidth* create(QQmlEngine* engine, QJSEngine* script);

    double value() const { return m_value; }
    double minimum() const { return kMin; }
    double maximum() const { return kMax; }
    double standard() const { return kDefault; }

    // Takes the stored width, clamped; a missing or unusable one leaves the default.
    Task<void> load();
    // Shows the clamped width at once and saves it; a failed save is only logged.
    Q_INVOKABLE void set(double width);
    Q_INVOKABLE double clamp(double width) const;
    // The width shown while the pointer drags `raw` past a limit: the edge gives way less and
    // less, never more than 14 beyond it.
    Q_INVOKABLE double give(double raw) const;

signals:
    void valueChanged();

private:
    static Task<void> save(SettingsStore* store, double width);

    SettingsStore& m_store;
    double m_value = kDefault;
};

} // namespace parvolan
