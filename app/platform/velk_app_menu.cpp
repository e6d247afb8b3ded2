/*
 * Holds the application menu as a flat list model and carries out the chosen row. The rows are
 * built once from the home folder, each with a menu, a section and either an intent with its
 * argument or a system command. A choice comes in through trigger, which starts the coroutine
 * choose; that closes the window itself, emits systemCommand for other system rows, and emits
 * intent for the rest unless another window takes the command. The undo label is the one text that
 * changes later, and it is composed on reading.
 */
#include "app/platform/velk_app_menu.h"

#include "app/core/async/detached.h"
#include "app/platform/velk_platform.h"
#include "app/platform/velk_window.h"

#include <QDir>
#include <QPointer>

namespace parvolan {

namespace {

// The edits a native text view may take first, by the item's intent.
QString nativeEditOf(const VelkAppMenu::Item& item) {
    if (item.intent == QLatin1String("VelkUndoIntent"))
        return QStringLiteral("undo");
    if (item.intent == QLatin1String("VelkCopyIntent"))
        return QStringLiteral("copy");
    if (item.intent == QLatin1String("VelkPasteIntent"))
        return QStringLiteral("paste");
    if (item.intent == QLatin1String("VelkSelectAllIntent"))
        return QStringLiteral("selectAll");
    // An empty result tells choose that the row is no text edit, which sends it through the
    // keyboard check instead.
    return {};
}

std::vector<VelkAppMenu::Item> menuItems(const QString& home) {
    const QString app = QStringLiteral("Parvolan");
    const QString file = QStringLiteral("File");
    const QString edit = QStringLiteral("Edit");
    const QString view = QStringLiteral("View");
    const QString go = QStringLiteral("Go");
    const QString window = QStringLiteral("Window");
    // The index travels as the intent's argument and counts from 0, so "Ctrl+1" carries 0 and
    // "Ctrl+5" carries 4.
    const auto page = [&](int section, const char* label, const char* key, int index) {
        return VelkAppMenu::Item{go, section, QString::fromUtf8(label), QString::fromLatin1(key),
                                 QStringLiteral("VelkGoToPageIntent"), index, {}};
    };
    // A user folder goes by the name the desktop gave it.
    const auto folder = [&](const char* key, const QString& path) {
        // The label is the last part of the path: a folder at /home/me/Papers reads "Papers". An
        // empty path still makes a row here, which the filter at the end of menuItems takes out.
        return VelkAppMenu::Item{go, 3, QDir(path).dirName(), QString::fromLatin1(key),
                                 QStringLiteral("VelkGoToFolderIntent"), path, {}};
    };
    // Rows are filled by position: menu, section, label, shortcut, intent, argument, system. Rows
    // may share an intent and differ by argument, as "Paste" with false and "Move Item Here" with
    // true do. A row with a system command leaves its intent empty, which choose relies on to tell
    // the two kinds apart.
    std::vector<VelkAppMenu::Item> items = {
        {app, 1, QStringLiteral("About Parvolan"), {}, {}, {}, QStringLiteral("about")},
        {app, 4, QStringLiteral("Quit Parvolan"), QStringLiteral("Ctrl+Q"), {}, {}, QStringLiteral("quit")},
        {file, 1, QStringLiteral("New Folder"), QStringLiteral("Ctrl+Shift+N"), QStringLiteral("VelkNewFolderIntent")},
        {file, 1, QStringLiteral("Add Files…"), {}, QStringLiteral("VelkAddFilesIntent")},
        {file, 2, QStringLiteral("Open"), QStringLiteral("Enter"), QStringLiteral("VelkOpenIntent")},
        {file, 2, QStringLiteral("Quick Look"), QStringLiteral("Ctrl+Y"), QStringLiteral("VelkQuickLookIntent")},
        {file, 2, QStringLiteral("Get Info"), QStringLiteral("Ctrl+I"), QStringLiteral("VelkGetInfoIntent")},
        {file, 2, QStringLiteral("Rename"), QStringLiteral("F2"), QStringLiteral("VelkRenameIntent")},
        {file, 2, QStringLiteral("Duplicate"), QStringLiteral("Ctrl+D"), QStringLiteral("VelkDuplicateIntent")},
        {file, 3, QStringLiteral("Show in Files"), {}, QStringLiteral("VelkRevealIntent")},
        {file, 3, QStringLiteral("Add to Favorites"), {}, QStringLiteral("VelkFavoriteIntent")},
        {file, 4, QStringLiteral("Move to Trash"), QStringLiteral("Delete"), QStringLiteral("VelkTrashIntent")},
        {file, 5, QStringLiteral("New Tab"), QStringLiteral("Ctrl+T"), QStringLiteral("VelkNewTabIntent")},
        {file, 5, QStringLiteral("Close Tab"), QStringLiteral("Ctrl+W"), QStringLiteral("VelkCloseTabIntent")},
        {file, 5, QStringLiteral("Close Window"), QStringLiteral("Ctrl+Shift+W"), {}, {}, QStringLiteral("closeWindow")},
        {edit, 1, QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"), QStringLiteral("VelkUndoIntent")},
        {edit, 2, QStringLiteral("Copy"), QStringLiteral("Ctrl+C"), QStringLiteral("VelkCopyIntent")},
        {edit, 2, QStringLiteral("Paste"), QStringLiteral("Ctrl+V"), QStringLiteral("VelkPasteIntent"), false},
        {edit, 2, QStringLiteral("Move Item Here"), QStringLiteral("Ctrl+Alt+V"), QStringLiteral("VelkPasteIntent"), true},
        {edit, 2, QStringLiteral("Select All"), QStringLiteral("Ctrl+A"), QStringLiteral("VelkSelectAllIntent")},
        {edit, 3, QStringLiteral("Find"), QStringLiteral("Ctrl+F"), QStringLiteral("VelkFindIntent")},
        {edit, 3, QStringLiteral("Ask…"), QStringLiteral("Ctrl+K"), QStringLiteral("VelkAskIntent")},
        {view, 1, QStringLiteral("as Grid"), {}, QStringLiteral("VelkViewAsIntent"), true},
        {view, 1, QStringLiteral("as List"), {}, QStringLiteral("VelkViewAsIntent"), false},
        {view, 2, QStringLiteral("Newest First"), {}, QStringLiteral("VelkSortIntent"), true},
        {view, 2, QStringLiteral("Name A to Z"), {}, QStringLiteral("VelkSortIntent"), false},
        {view, 3, QStringLiteral("Refresh"), QStringLiteral("Ctrl+R"), QStringLiteral("VelkRefreshIntent")},
        {view, 4, QStringLiteral("Enter Full Screen"), {}, {}, {}, QStringLiteral("fullScreen")},
        {go, 1, QStringLiteral("Back"), QStringLiteral("Ctrl+["), QStringLiteral("VelkGoBackIntent")},
        {go, 1, QStringLiteral("Forward"), QStringLiteral("Ctrl+]"), QStringLiteral("VelkGoForwardIntent")},
        {go, 1, QStringLiteral("Enclosing Folder"), QStringLiteral("Ctrl+Up"), QStringLiteral("VelkGoUpIntent")},
        page(2, "My files", "Ctrl+1", 0),
        page(2, "Recents", "Ctrl+2", 1),
        page(2, "Favorites", "Ctrl+3", 2),
        page(2, "Connect", "Ctrl+4", 3),
        page(2, "Transfers", "Ctrl+5", 4),
        {go, 3, QStringLiteral("Home"), QStringLiteral("Ctrl+Shift+H"), QStringLiteral("VelkGoToFolderIntent"),
         QDir::cleanPath(home), {}},
        folder("Ctrl+Shift+D", velkGoFolder(home, VelkUserDir::desktop)),
        folder("Ctrl+Shift+O", velkGoFolder(home, VelkUserDir::documents)),
        folder("Ctrl+Alt+L", velkGoFolder(home, VelkUserDir::download)),
        {window, 1, QStringLiteral("Minimize"), {}, {}, {}, QStringLiteral("minimize")},
        {window, 1, QStringLiteral("Zoom"), {}, {}, {}, QStringLiteral("zoom")},
        {window, 2, QStringLiteral("Show Next Tab"), QStringLiteral("Ctrl+Shift+]"), QStringLiteral("VelkSwitchTabIntent"),
         false},
        {window, 2, QStringLiteral("Show Previous Tab"), QStringLiteral("Ctrl+Shift+["),
         QStringLiteral("VelkSwitchTabIntent"), true},
    };
    // A user folder the desktop does not keep inside home is not offered.
    std::erase_if(items, [](const VelkAppMenu::Item& item) {
        // The test covers the Home row too, so an empty home drops it as well. Filtering before
        // the list becomes the model's means no view has to be told of removed rows.
        return item.intent == QLatin1String("VelkGoToFolderIntent") && item.argument.toString().isEmpty();
    });
    return items;
}

} // namespace

VelkAppMenu::VelkAppMenu(QString home, QObject* parent)
    : QAbstractListModel(parent)
    , m_items(menuItems(home)) {}

int VelkAppMenu::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent must report zero rows, or a tree-aware view would
    // find the whole menu again under each item.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant VelkAppMenu::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Item& it = item(index.row());
    switch (role) {
    case MenuRole:
        return it.menu;
    case SectionRole:
        return it.section;
    case LabelRole:
    case Qt::DisplayRole:
        // The row is found by its intent, and the text is put together here while the stored label
        // stays "Undo". With an undo label of "Rename" this gives "Undo Rename".
        if (it.intent == QLatin1String("VelkUndoIntent") && !m_undoLabel.isEmpty())
            return QStringLiteral("Undo ") + m_undoLabel;
        return it.label;
    case ShortcutRole:
        return it.shortcut;
    case IntentRole:
        return it.intent;
    case ArgumentRole:
        return it.argument;
    case SystemRole:
        return it.system;
    case EnabledRole:
        return true;
    default:
        return {};
    }
}

// QML delegates read the roles by these names, so renaming one here breaks the bindings that use
// it.
QHash<int, QByteArray> VelkAppMenu::roleNames() const {
    return {{MenuRole, "menu"},         {SectionRole, "section"}, {LabelRole, "label"},
            {ShortcutRole, "shortcut"}, {IntentRole, "intent"},   {ArgumentRole, "argument"},
            {SystemRole, "system"},     {EnabledRole, "enabled"}};
}

// The match is exact and against the stored label, so the undo row is found as "Undo" even while
// it displays a longer text. The first match wins, and -1 means there is none.
int VelkAppMenu::rowOf(const QString& label) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].label == label)
            return static_cast<int>(i);
    }
    return -1;
}

void VelkAppMenu::setUndoLabel(const QString& label) {
    // An unchanged label emits nothing, which spares the views a needless refresh.
    if (label == m_undoLabel)
        return;
    // The new label is stored before the signals go out, because views answer dataChanged by
    // calling data again. The row is looked up by its fixed label, so the "Undo" text in menuItems
    // and the one here must stay the same.
    m_undoLabel = label;
    const int undo = rowOf(QStringLiteral("Undo"));
    emit dataChanged(index(undo), index(undo), {LabelRole, Qt::DisplayRole});
    emit undoLabelChanged();
}

// The work may wait for the window, so it runs detached and the caller gets no result back.
void VelkAppMenu::trigger(int row) {
    startDetached(choose(row), QStringLiteral("VelkAppMenu"));
}

Task<void> VelkAppMenu::choose(int row) {
    // This also absorbs the -1 that rowOf gives for an unknown label.
    if (row < 0 || row >= rowCount())
        co_return;
    // The item is copied and the model is watched through a QPointer because the model may be
    // destroyed during the awaits below. After them, only the copy and the guarded pointer may be
    // used.
    const Item chosen = item(row);
    QPointer<VelkAppMenu> self(this);
    // Closing is done here and must be tested before the general system branch, which would
    // otherwise emit it as a systemCommand.
    if (chosen.system == QLatin1String("closeWindow")) {
        co_await VelkWindow::close();
        co_return;
    }
    // The remaining system rows, such as "quit" and "minimize", are left to whoever listens to the
    // signal, and no keyboard check is made for them.
    if (!chosen.system.isEmpty()) {
        emit systemCommand(chosen.system);
        co_return;
    }
    // Undo, copy, paste and select all are offered to a native text view first; when none takes
    // the edit, it falls through to the intent below like any other command.
    const QString edit = nativeEditOf(chosen);
    if (!edit.isEmpty()) {
        // A native text view of another window takes the edit itself.
        if (co_await VelkWindow::nativeEdit(edit))
            co_return;
    } else if (co_await VelkWindow::keyIsElsewhere()) {
        // A floating window or a panel holds the keyboard: the command is not the main window's.
        co_return;
    }
    // The model may have gone while the window was asked, and then the choice is dropped silently.
    if (self)
        emit self->intent(chosen.intent, chosen.argument);
}

} // namespace parvolan
