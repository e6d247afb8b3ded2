#pragma once

#include "app/core/async/task.h"

#include <QAbstractListModel>
#include <QVariant>

#include <vector>

namespace parvolan {

// The application menu, shown as a menu bar inside the main window: the application menu,
// File, Edit, View, Go and Window, one row per item in menu order. An item does not act by
// itself: choosing it first gives native text views and other windows the chance to take it,
// then asks the shell to perform its intent (`intent`), the same one its keyboard shortcut
// sends. Every item is enabled; an intent that no action answers at the moment does nothing.
class VelkAppMenu : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString undoLabel READ undoLabel WRITE setUndoLabel NOTIFY undoLabelChanged)
public:
    enum Role {
        MenuRole = Qt::UserRole + 1, // "Parvolan", "File", "Edit", "View", "Go", "Window"
        SectionRole,                 // sections of a menu are separated
        LabelRole,
        ShortcutRole,  // portable key sequence text ("Ctrl+Shift+N"), or empty
        IntentRole,    // the intent's name, or empty for a window command
        ArgumentRole,  // the intent's argument (a page, a folder, a flag), or nothing
        SystemRole,    // the desktop's own command: "about", "quit", "fullScreen", "minimize", "zoom"
        EnabledRole,
    };

    struct Item {
        Item(QString menu, int section, QString label, QString shortcut = {}, QString intent = {},
             QVariant argument = {}, QString system = {})
            : menu(std::move(menu))
            , section(section)
            , label(std::move(label))
            , shortcut(std::move(shortcut))
            , intent(std::move(intent))
            , argument(std::move(argument))
            , system(std::move(system)) {}

        QString menu;
        int section = 1;
        QString label;
        QString shortcut;
        QString intent;
        QVariant argument;
        QString system;
    };

    // `home` is the folder the Go menu's places are joined to.
    explicit VelkAppMenu(QString home, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Item& item(int row) const { return m_items.at(static_cast<size_t>(row)); }
    int rowOf(const QString& label) const;

    QString undoLabel() const { return m_undoLabel; }
    // The label of the last undoable operation; the Edit menu's first item names it.
    void setUndoLabel(const QString& label);

    // Chooses the item of `row`.
    Q_INVOKABLE void trigger(int row);
    Task<void> choose(int row);

signals:
    void undoLabelChanged();
    // The shell performs the intent in the focused view, else in the active tab.
    void intent(const QString& name, const QVariant& argument);
    // A desktop command of the window, such as quitting or leaving full screen.
    void systemCommand(const QString& name);

private:
    std::vector<Item> m_items;
    QString m_undoLabel;
};

} // namespace parvolan
