#pragma once

#include "app/presentation/desktop/velk_tabs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace parvolan {



// One key binding of the main window: the keys in Qt's portable text ("Ctrl+Shift+]"), the
// intent they raise and its argument.
struct VelkShortcut {
    QString keys;
    QString intent;
    QVariant argument;
};

// The window-wide intents of the main window and the keys that raise them. The toolbar, the
// dock, the tab strip and the keys all end here, so each intent has one meaning wherever it
// comes from. File intents belong to the file pages, which see keys first.
//
// Intents: "back", "forward", "up", "page" (number), "folder" (path), "find", "ask",
// "connect", "newTab", "closeTab", "closeWindow", "switchTab" (true = backwards), "viewAs"
// (true = grid, false = list, for every file page).
class VelkShellActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkTabs* tabs READ tabs WRITE setTabs NOTIFY tabsChanged)
public:
    explicit VelkShellActions(QObject* parent = nullptr);

    // `home` is the folder the home keys lead to (Desktop, Documents, Downloads inside it).
    static std::vector<VelkShortcut> table(const QString& home);
    // Steps that a text field gives a meaning of its own while it has the keyboard.
    Q_INVOKABLE static bool yieldsToTyping(const QString& intent);

    VelkTabs* tabs() const { return m_tabs; }
    void setTabs(VelkTabs* tabs);

    // The table as QML reads it: [{ keys, intent, argument }].
    Q_INVOKABLE QVariantList shortcuts() const;
    // Runs an intent; false when it does not apply now (unknown, or a step that yields to a
    // text field being typed in), so the key travels on.
    Q_INVOKABLE bool trigger(const QString& intent, const QVariant& argument = {}, bool typing = false);

signals:
    void tabsChanged();
    // Find and Ask open parts of the window that live in QML.
    void findRequested();
    void askRequested(QString question);

private:
    QPointer<VelkTabs> m_tabs;
};

} // namespace parvolan
