/*
 * Drives the keyboard shortcuts without a window: a key string is looked up in the shortcut table,
 * its intent and argument are triggered, and the effect is read back from the tabs or from a
 * signal. The typing flag stands for a text field having the keys, in which case some intents are
 * refused and others still run.
 */
#include "app/presentation/desktop/velk_shell_actions.h"
#include "app/presentation/desktop/velk_tabs.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

using namespace parvolan;

namespace {

const QString kShellHome = QStringLiteral("/home/ada");

// The tabs are declared before the actions that are given their address, so they are destroyed
// after them.
struct Shell {
    VelkTabs tabs;
    VelkShellActions actions;
    Shell() {
        tabs.setHome(kShellHome);
        actions.setTabs(&tabs);
    }
    // Runs what the keys are bound to, as a key press would.
    bool press(const QString& keys, bool typing = false) {
        for (const VelkShortcut& entry : VelkShellActions::table(kShellHome)) {
            if (entry.keys == keys)
                return actions.trigger(entry.intent, entry.argument, typing);
        }
        // Fails the test outright, since a mistyped key would otherwise satisfy an EXPECT_FALSE on
        // the result.
        ADD_FAILURE() << "no binding for " << keys.toStdString();
        return false;
    }
};

} // namespace

TEST(VelkShellActions, EveryBindingIsUniqueAndRaisesAKnownIntent) {
    std::map<QString, int> seen;
    for (const VelkShortcut& entry : VelkShellActions::table(kShellHome)) {
        EXPECT_EQ(++seen[entry.keys], 1) << entry.keys.toStdString();
        // A new shell for each binding keeps the effects of one intent from deciding whether the
        // next succeeds.
        Shell shell;
        EXPECT_TRUE(shell.actions.trigger(entry.intent, entry.argument)) << entry.keys.toStdString();
    }
    // Adding or removing a binding means changing this count.
    EXPECT_EQ(seen.size(), 21u);
}

TEST(VelkShellActions, KeysNavigate) {
    Shell shell;
    shell.press("Ctrl+3");
    EXPECT_EQ(shell.tabs.windowTitle(), "Favorites");
    shell.press("Ctrl+5");
    EXPECT_EQ(shell.tabs.windowTitle(), "Transfers");

    shell.press("Ctrl+Shift+O");
    EXPECT_EQ(shell.tabs.folderText(), kShellHome + "/Documents");
    shell.press("Ctrl+Alt+L"); // a jump: Downloads replaces Documents on top of "My files"
    EXPECT_EQ(shell.tabs.folderText(), kShellHome + "/Downloads");
    shell.press("Ctrl+[");
    EXPECT_EQ(shell.tabs.windowTitle(), "My files");
    shell.press("Ctrl+]");
    EXPECT_EQ(shell.tabs.folderText(), kShellHome + "/Downloads");
    shell.press("Ctrl+Up");
    EXPECT_EQ(shell.tabs.windowTitle(), "My files");

    // Pushes a folder first, so that going home has a history to drop.
    shell.press("Ctrl+Shift+D");
    shell.press("Ctrl+Shift+H"); // home: "My files" with nothing pushed
    EXPECT_FALSE(shell.tabs.canBack());
    EXPECT_EQ(shell.tabs.spot(), "page:0");
}

TEST(VelkShellActions, CloseWindowClosesTheWindowWhateverTheTabs) {
    Shell shell;
    shell.press("Ctrl+T");
    QSignalSpy closing(&shell.tabs, &VelkTabs::closeWindowRequested);
    EXPECT_TRUE(shell.press("Ctrl+Shift+W", true));
    EXPECT_EQ(closing.count(), 1);
    // Both tabs remain: the action only asks for the window to close, through the signal.
    EXPECT_EQ(shell.tabs.count(), 2);
}

TEST(VelkShellActions, BackForwardAndUpYieldToATextField) {
    Shell shell;
    shell.press("Ctrl+Shift+D");
    EXPECT_FALSE(shell.press("Ctrl+[", true));
    EXPECT_FALSE(shell.press("Ctrl+Up", true));
    // The history is untouched, so the refused keys did not navigate before returning false.
    EXPECT_TRUE(shell.tabs.canBack());
    EXPECT_TRUE(shell.press("Ctrl+T", true)); // tabs do not
    EXPECT_EQ(shell.tabs.count(), 2);
    EXPECT_TRUE(shell.press("Ctrl+[", false));
    EXPECT_FALSE(shell.tabs.canBack());
}

TEST(VelkShellActions, TabKeys) {
    Shell shell;
    QSignalSpy closing(&shell.tabs, &VelkTabs::closeWindowRequested);
    shell.press("Ctrl+T");
    shell.press("Ctrl+2");
    shell.press("Ctrl+T");
    // Three tabs have the indexes 0 to 2. From 2 the next tab wraps to 0, and from 0 the previous
    // one wraps back to 2.
    EXPECT_EQ(shell.tabs.current(), 2);
    shell.press("Ctrl+Tab");
    EXPECT_EQ(shell.tabs.current(), 0);
    shell.press("Ctrl+Shift+[");
    EXPECT_EQ(shell.tabs.current(), 2);
    shell.press("Ctrl+Shift+]");
    EXPECT_EQ(shell.tabs.current(), 0);
    shell.press("Ctrl+W");
    shell.press("Ctrl+W");
    EXPECT_EQ(shell.tabs.count(), 1);
    EXPECT_EQ(closing.count(), 0);
    shell.press("Ctrl+W"); // the only tab: the window goes
    EXPECT_EQ(closing.count(), 1);
}

TEST(VelkShellActions, FindLeavesPagesWithoutSearchAndPagesAreClamped) {
    Shell shell;
    QSignalSpy find(&shell.actions, &VelkShellActions::findRequested);
    // The keys count from 1 and the pages from 0, so this is page 4, which has no search; find has
    // to move to page 0 as well as raise its signal.
    shell.press("Ctrl+5");
    shell.press("Ctrl+F");
    EXPECT_EQ(find.count(), 1);
    EXPECT_EQ(shell.tabs.page(), 0);
    shell.press("Ctrl+2");
    shell.press("Ctrl+F"); // Recents can be searched: it stays
    EXPECT_EQ(shell.tabs.page(), 1);

    // The pages run from 0 to 4, so 9 becomes 4 and -3 becomes 0.
    shell.actions.trigger("page", 9);
    EXPECT_EQ(shell.tabs.page(), 4);
    shell.actions.trigger("page", -3);
    EXPECT_EQ(shell.tabs.page(), 0);
    EXPECT_FALSE(shell.actions.trigger("nothing"));
}
