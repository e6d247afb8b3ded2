/*
 * Filters the application menu down to the items this window can act on, serves them as rows for
 * the menu button and routes a chosen item to its target. An item's row number goes out through
 * entries() and comes back through choose(), which triggers it on the VelkAppMenu; the menu's
 * signals then reach perform() or system(). From perform(), shell intents go to the
 * VelkShellActions member and file commands to the page set by setFileCommands(). Both the
 * filtering and the routing read the same two static lookups.
 */
#include "app/presentation/desktop/velk_menu_commands.h"

#include "app/core/async/detached.h"
#include "app/platform/velk_platform.h"
#include "app/platform/velk_window.h"
#include "app/presentation/desktop/velk_tabs.h"

#include <QHash>
#include <QVariantMap>

namespace parvolan {

namespace {

const QString kVelkMenuCommandsTag = QStringLiteral("VelkMenuCommands");
const QString kVelkMenuAbout = QStringLiteral("about");

// The window commands this build carries out; quitting and full screen belong to the host.
bool systemOffered(const QString& command) {
    return command == kVelkMenuAbout || command == QLatin1String("minimize") || command == QLatin1String("zoom")
           || command == QLatin1String("closeWindow");
}

} // namespace

VelkMenuCommands::VelkMenuCommands(QObject* parent)
    : QObject(parent)
    , m_menu(new VelkAppMenu(VelkPlatform::host().home(), this)) {
    // A find raised by the shell actions is passed on as this object's own signal, so QML need not
    // reach the private m_actions.
    connect(&m_actions, &VelkShellActions::findRequested, this, &VelkMenuCommands::findRequested);
    connect(m_menu, &VelkAppMenu::intent, this, &VelkMenuCommands::perform);
    connect(m_menu, &VelkAppMenu::systemCommand, this, &VelkMenuCommands::system);
}

QString VelkMenuCommands::shellIntentOf(const QString& menuIntent) {
    static const QHash<QString, QString> intents = {
        {QStringLiteral("VelkNewTabIntent"), QStringLiteral("newTab")},
        {QStringLiteral("VelkCloseTabIntent"), QStringLiteral("closeTab")},
        {QStringLiteral("VelkFindIntent"), QStringLiteral("find")},
        {QStringLiteral("VelkGoBackIntent"), QStringLiteral("back")},
        {QStringLiteral("VelkGoForwardIntent"), QStringLiteral("forward")},
        {QStringLiteral("VelkGoUpIntent"), QStringLiteral("up")},
        {QStringLiteral("VelkGoToPageIntent"), QStringLiteral("page")},
        {QStringLiteral("VelkGoToFolderIntent"), QStringLiteral("folder")},
        {QStringLiteral("VelkSwitchTabIntent"), QStringLiteral("switchTab")},
        {QStringLiteral("VelkViewAsIntent"), QStringLiteral("viewAs")},
    };
    return intents.value(menuIntent);
}

// Paste and sort are settled by their argument before the table is read, so VelkPasteIntent gives
// "move" for true and "paste" for false or an unset argument.
QString VelkMenuCommands::fileCommandOf(const QString& menuIntent, const QVariant& argument) {
    static const QHash<QString, QString> commands = {
        {QStringLiteral("VelkNewFolderIntent"), QStringLiteral("newFolder")},
        {QStringLiteral("VelkAddFilesIntent"), QStringLiteral("addFiles")},
        {QStringLiteral("VelkOpenIntent"), QStringLiteral("open")},
        {QStringLiteral("VelkQuickLookIntent"), QStringLiteral("quickLook")},
        {QStringLiteral("VelkGetInfoIntent"), QStringLiteral("info")},
        {QStringLiteral("VelkRenameIntent"), QStringLiteral("rename")},
        {QStringLiteral("VelkDuplicateIntent"), QStringLiteral("duplicate")},
        {QStringLiteral("VelkRevealIntent"), QStringLiteral("reveal")},
        {QStringLiteral("VelkFavoriteIntent"), QStringLiteral("favorite")},
        {QStringLiteral("VelkTrashIntent"), QStringLiteral("trash")},
        {QStringLiteral("VelkUndoIntent"), QStringLiteral("undo")},
        {QStringLiteral("VelkCopyIntent"), QStringLiteral("copy")},
        {QStringLiteral("VelkSelectAllIntent"), QStringLiteral("selectAll")},
        {QStringLiteral("VelkRefreshIntent"), QStringLiteral("refresh")},
    };
    // The items that share an intent differ by their argument.
    if (menuIntent == QLatin1String("VelkPasteIntent"))
        return argument.toBool() ? QStringLiteral("move") : QStringLiteral("paste");
    if (menuIntent == QLatin1String("VelkSortIntent"))
        return argument.toBool() ? QStringLiteral("newest") : QStringLiteral("byName");
    return commands.value(menuIntent);
}

bool VelkMenuCommands::offered(const VelkAppMenu::Item& item) const {
    if (!item.system.isEmpty())
        return systemOffered(item.system);
    if (!shellIntentOf(item.intent).isEmpty())
        return true;
    // File commands count only while a page is set; m_fileCommands is a QPointer, so it turns null
    // by itself when the page is destroyed.
    return m_fileCommands && !fileCommandOf(item.intent, item.argument).isEmpty();
}

void VelkMenuCommands::setFileCommands(QObject* page) {
    if (page == m_fileCommands)
        return;
    m_fileCommands = page;
    emit fileCommandsChanged();
}

bool VelkMenuCommands::fileCommandEnabled(const QString& command) const {
    QVariant enabled;
    // The page is called by method name with QVariant for both argument and result, the types an
    // untyped QML function exposes to invokeMethod. No page or a failed call counts as disabled.
    if (!m_fileCommands
        || !QMetaObject::invokeMethod(m_fileCommands, "menuCommandEnabled", Q_RETURN_ARG(QVariant, enabled),
                                      Q_ARG(QVariant, command)))
        return false;
    return enabled.toBool();
}

void VelkMenuCommands::setTabs(VelkTabs* tabs) {
    // The pointer is held by m_actions alone, so this setter and tabs() both go through it.
    if (tabs == m_actions.tabs())
        return;
    m_actions.setTabs(tabs);
    emit tabsChanged();
}

QVariantList VelkMenuCommands::menus() const {
    QVariantList rows{QVariantMap{{QStringLiteral("value"), kVelkMenuAbout}, {QStringLiteral("label"), QStringLiteral("About Parvolan")}}};
    // Each menu is listed once, at its first offered item, so a menu with nothing to offer never
    // enters.
    QStringList seen;
    for (int row = 0; row < m_menu->rowCount(); ++row) {
        const VelkAppMenu::Item& item = m_menu->item(row);
        // The application menu's own items are About (above) and Quit (the host's).
        if (item.menu == QLatin1String("Parvolan") || seen.contains(item.menu) || !offered(item))
            continue;
        // Appended before the row is built, so seen.size() is 1 for the first menu and 2 for the
        // next: only the first gets the divider that parts it from About.
        seen.append(item.menu);
        rows.append(QVariantMap{{QStringLiteral("value"), item.menu},
                                {QStringLiteral("label"), item.menu},
                                {QStringLiteral("dividerAbove"), seen.size() == 1}});
    }
    return rows;
}

QVariantList VelkMenuCommands::entries(const QString& menu) const {
    QVariantList rows;
    // The section of the last row added; -1 means none yet, so the first entry has no divider.
    int section = -1;
    for (int row = 0; row < m_menu->rowCount(); ++row) {
        const VelkAppMenu::Item& item = m_menu->item(row);
        if (item.menu != menu || !offered(item))
            continue;
        // Stays empty for shell items, which keeps them enabled below without asking the page.
        const QString command = shellIntentOf(item.intent).isEmpty() ? fileCommandOf(item.intent, item.argument) : QString();
        rows.append(QVariantMap{
            {QStringLiteral("value"), row},
            {QStringLiteral("label"), m_menu->data(m_menu->index(row), VelkAppMenu::LabelRole)},
            {QStringLiteral("shortcut"), item.shortcut},
            {QStringLiteral("dividerAbove"), section != -1 && item.section != section},
            {QStringLiteral("enabled"), command.isEmpty() || fileCommandEnabled(command)},
        });
        // Updated only for rows that are shown: with offered items in sections 0 and 2 and a
        // hidden one in 1, the sole divider falls above section 2, and skipped items add none.
        section = item.section;
    }
    return rows;
}

void VelkMenuCommands::choose(int row) {
    // Checked again because the row was handed out earlier and the page with its commands may have
    // gone since.
    if (row < 0 || row >= m_menu->rowCount() || !offered(m_menu->item(row)))
        return;
    m_menu->trigger(row);
}

void VelkMenuCommands::perform(const QString& intent, const QVariant& argument) {
    const QString shellIntent = shellIntentOf(intent);
    if (!shellIntent.isEmpty()) {
        m_actions.trigger(shellIntent, argument);
        return;
    }
    // The page may have changed while the menu was open: it runs only what applies to it now.
    const QString command = fileCommandOf(intent, argument);
    if (!command.isEmpty() && fileCommandEnabled(command))
        QMetaObject::invokeMethod(m_fileCommands, "runMenuCommand", Q_ARG(QVariant, command));
}

void VelkMenuCommands::system(const QString& command) {
    if (command == kVelkMenuAbout)
        emit aboutRequested();
    else if (command == QLatin1String("minimize"))
        startDetached(VelkWindow::minimize(), kVelkMenuCommandsTag);
    else if (command == QLatin1String("zoom"))
        startDetached(VelkWindow::zoom(), kVelkMenuCommandsTag);
}

} // namespace parvolan
