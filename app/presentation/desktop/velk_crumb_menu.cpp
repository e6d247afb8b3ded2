/*
 * Builds the menu of a breadcrumb and carries out the entry chosen from it. The `value` strings
 * join the two halves: entries() hands them out and choose() gets one back with the target, so a
 * new entry needs a branch in both.
 */
#include "app/presentation/desktop/velk_crumb_menu.h"

#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"
#include "app/core/host/platform_channels.h"
#include "app/presentation/theme/velk_icons.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace parvolan {

namespace {

QVariantMap entry(const char* value, const QString& label, const QString& icon) {
    return {{QStringLiteral("value"), QString::fromLatin1(value)},
            {QStringLiteral("label"), label},
            {QStringLiteral("icon"), icon}};
}

} // namespace

VelkCrumbMenu::VelkCrumbMenu(QObject* parent)
    : QObject(parent) {}

void VelkCrumbMenu::setTabs(VelkTabs* tabs) {
    if (tabs == m_tabs)
        return;
    m_tabs = tabs;
    emit tabsChanged();
}

QVariantList VelkCrumbMenu::entries(const QString& target, const QString& folder) {
    QVariantList list;
    // Compared in normalised form, so two spellings that normalise alike count as the folder
    // already shown.
    if (paths::normalised(target) != paths::normalised(folder))
        list.append(entry("open", QStringLiteral("Open"), icons::openInNew));
    list.append(entry("reveal", QStringLiteral("Show in Files"), icons::folderOpen));
    list.append(entry("path", QStringLiteral("Copy Path"), icons::contentCopy));
    return list;
}

QString VelkCrumbMenu::title(const QString& target) {
    const QString name = QFileInfo(paths::normalised(target)).fileName();
    // The root "/" has an empty file name, so the target itself becomes the title.
    return name.isEmpty() ? target : name;
}

bool VelkCrumbMenu::choose(const QString& value, const QString& target) {
    if (value == QLatin1String("open")) {
        // The tabs may be unset or already destroyed; the value still counts as handled and the
        // result is true.
        if (m_tabs)
            m_tabs->openOnPath(target);
    } else if (value == QLatin1String("reveal")) {
        // Not waited for: true means the request was started, not that a file manager showed the
        // folder.
        startDetached(reveal(target), QStringLiteral("VelkCrumbMenu"));
    } else if (value == QLatin1String("path")) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(target);
    } else {
        return false;
    }
    return true;
}

// The path is taken by value so the coroutine keeps its own copy after choose() has returned.
Task<void> VelkCrumbMenu::reveal(QString path) {
    const QVariant arguments = QVariantMap{{QStringLiteral("path"), path}};
    co_await callOrUnavailable(QStringLiteral("parvolan/set_as"), QStringLiteral("reveal"), arguments);
}

} // namespace parvolan
