#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// The uses card's rules, reachable without a window: its one-line summary and what switching
// one use makes of the set.
class VelkUsesRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // `permission` is "edit", "read" or "" (no file access to tell); `remember` is absent when
    // remembering is not offered.
    static QString summaryLine(const QStringList& uses, const QString& permission, std::optional<bool> remember);
    static QStringList switched(const QStringList& uses, const QString& kind, bool on);

    // QML passes remember as -1 (absent), 0 or 1.
    Q_INVOKABLE QString summary(const QStringList& uses, const QString& permission, int remember) const {
        return summaryLine(uses, permission, remember < 0 ? std::nullopt : std::optional(remember > 0));
    }
    Q_INVOKABLE QStringList switchUse(const QStringList& uses, const QString& kind, bool on) const {
        return switched(uses, kind, on);
    }
};

} // namespace parvolan
