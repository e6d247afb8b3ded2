/*
 * Maps keys to named intents and carries the intents out on the window's tabs. QML reads the
 * bindings through shortcuts(), which fills table() with the current home, and hands an intent
 * back to trigger(), which calls the matching VelkTabs method, sets the workspace's view or emits
 * a signal. trigger() does nothing until setTabs() has supplied a VelkTabs, and returns false when
 * it did not take the intent.
 */
#include "app/presentation/desktop/velk_shell_actions.h"

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/workspace/velk_workspace.h"

#include "app/core/fs/config_service.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/desktop/velk_tabs.h"

#include <QDir>
#include <QVariantMap>

#include <algorithm>

namespace parvolan {

VelkShellActions::VelkShellActions(QObject* parent)
    : QObject(parent) {}

std::vector<VelkShortcut> VelkShellActions::table(const QString& home) {
    std::vector<VelkShortcut> keys = {
        {QStringLiteral("Ctrl+K"), QStringLiteral("ask"), {}},
        {QStringLiteral("Ctrl+F"), QStringLiteral("find"), {}},
        {QStringLiteral("Ctrl+T"), QStringLiteral("newTab"), {}},
        {QStringLiteral("Ctrl+W"), QStringLiteral("closeTab"), {}},
        {QStringLiteral("Ctrl+Shift+W"), QStringLiteral("closeWindow"), {}},
        {QStringLiteral("Ctrl+Tab"), QStringLiteral("switchTab"), false},
        {QStringLiteral("Ctrl+Shift+Tab"), QStringLiteral("switchTab"), true},
        {QStringLiteral("Ctrl+Shift+]"), QStringLiteral("switchTab"), false},
        {QStringLiteral("Ctrl+Shift+["), QStringLiteral("switchTab"), true},
        {QStringLiteral("Ctrl+["), QStringLiteral("back"), {}},
        {QStringLiteral("Ctrl+]"), QStringLiteral("forward"), {}},
        {QStringLiteral("Ctrl+Up"), QStringLiteral("up"), {}},
        {QStringLiteral("Ctrl+Shift+D"), QStringLiteral("folder"), velkGoFolder(home, VelkUserDir::desktop)},
        {QStringLiteral("Ctrl+Shift+O"), QStringLiteral("folder"), velkGoFolder(home, VelkUserDir::documents)},
        {QStringLiteral("Ctrl+Alt+L"), QStringLiteral("folder"), velkGoFolder(home, VelkUserDir::download)},
        {QStringLiteral("Ctrl+Shift+H"), QStringLiteral("folder"), QVariant(home)},
    };
    // A user folder the desktop does not keep inside home has no key.
    std::erase_if(keys, [](const VelkShortcut& key) {
        // Also drops the home key itself when home is empty, since every folder entry with an
        // empty path goes.
        return key.intent == QLatin1String("folder") && key.argument.toString().isEmpty();
    });
    // Keys count from 1 and pages from 0, so Ctrl+1 leads to page 0 and Ctrl+5 to page 4.
    for (int page = 0; page < 5; ++page)
        keys.push_back({QStringLiteral("Ctrl+%1").arg(page + 1), QStringLiteral("page"), page});
    return keys;
}

bool VelkShellActions::yieldsToTyping(const QString& intent) {
    return intent == QLatin1String("back") || intent == QLatin1String("forward") || intent == QLatin1String("up");
}

void VelkShellActions::setTabs(VelkTabs* tabs) {
    if (tabs == m_tabs)
        return;
    m_tabs = tabs;
    emit tabsChanged();
}

QVariantList VelkShellActions::shortcuts() const {
    // Falls back to the configured base path while no tabs are set or their home is empty.
    const QString home = m_tabs && !m_tabs->home().isEmpty() ? m_tabs->home() : ConfigService::basePath();
    QVariantList rows;
    for (const VelkShortcut& entry : table(home))
        rows.append(QVariantMap{{QStringLiteral("keys"), entry.keys},
                                {QStringLiteral("intent"), entry.intent},
                                {QStringLiteral("argument"), entry.argument}});
    return rows;
}

// A page number out of range is pulled in, so 9 opens page 4 and -1 opens page 0.
bool VelkShellActions::trigger(const QString& intent, const QVariant& argument, bool typing) {
    // typing holds back only the three yielding steps; other intents run even while a text field
    // has the keyboard.
    if (!m_tabs || (typing && yieldsToTyping(intent)))
        return false;
    VelkTabs& tabs = *m_tabs;
    if (intent == QLatin1String("back"))
        tabs.back();
    else if (intent == QLatin1String("forward"))
        tabs.goForward();
    else if (intent == QLatin1String("up"))
        tabs.up();
    else if (intent == QLatin1String("page"))
        tabs.go(std::clamp(argument.toInt(), 0, 4));
    else if (intent == QLatin1String("folder"))
        tabs.openOnPath(argument.toString());
    else if (intent == QLatin1String("find")) {
        // The tab must show something searchable before the signal goes out, so any other view is
        // left for page 0 first.
        if (!tabs.searchable())
            tabs.go(0);
        emit findRequested();
    } else if (intent == QLatin1String("ask"))
        emit askRequested(argument.toString());
    else if (intent == QLatin1String("connect"))
        tabs.go(3);
    else if (intent == QLatin1String("newTab"))
        tabs.newTab();
    else if (intent == QLatin1String("closeTab"))
        tabs.closeTab(tabs.current());
    else if (intent == QLatin1String("closeWindow"))
        emit tabs.closeWindowRequested();
    else if (intent == QLatin1String("switchTab"))
        tabs.cycleTab(argument.toBool());
    else if (intent == QLatin1String("viewAs") && DesktopContext::current().workspace)
        DesktopContext::current().workspace->setGrid(argument.toBool());
    else
        return false;
    // Means that the intent was recognised, not that anything moved: "back" with an empty history
    // also returns true. "viewAs" without a workspace falls to the branch above and returns false.
    return true;
}

} // namespace parvolan
