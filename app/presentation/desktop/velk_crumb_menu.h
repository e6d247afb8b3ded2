#pragma once

#include "app/core/async/task.h"
#include "app/presentation/desktop/velk_tabs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The menu of one breadcrumb: open the crumb's folder, show it in the file manager, or put its
// path on the clipboard. The folder the breadcrumb already shows offers no "Open".
class VelkCrumbMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkTabs* tabs READ tabs WRITE setTabs NOTIFY tabsChanged)
public:
    explicit VelkCrumbMenu(QObject* parent = nullptr);

    VelkTabs* tabs() const { return m_tabs; }
    void setTabs(VelkTabs* tabs);

    // The menu's entries for the crumb leading to `target` while the breadcrumb shows `folder`:
    // [{ value, label, icon }], values "open", "reveal" and "path".
    Q_INVOKABLE static QVariantList entries(const QString& target, const QString& folder);
    // The menu's title: the target's base name, or the whole path for the root.
    Q_INVOKABLE static QString title(const QString& target);
    // Carries out the entry `value` for `target`; false for a value the menu does not offer.
    Q_INVOKABLE bool choose(const QString& value, const QString& target);

    // Asks the desktop's file manager to show `path` selected. Without a host it does nothing.
    static Task<void> reveal(QString path);

signals:
    void tabsChanged();

private:
    QPointer<VelkTabs> m_tabs;
};

} // namespace parvolan
