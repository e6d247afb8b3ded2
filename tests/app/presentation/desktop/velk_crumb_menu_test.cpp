/*
 * Checks the menu of a path crumb in two halves: which entries and title a target folder gets as
 * seen from the folder shown, and what choosing an entry does. For the second half the test plays
 * the host over an in-process messenger, so a reveal arrives as a recorded call, while copying is
 * read from the clipboard and opening from the tabs. The channels are installed before the first
 * choice and taken out at the end, because they point into a messenger local to the test.
 */
#include "app/presentation/desktop/velk_crumb_menu.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

QStringList valuesOf(const QVariantList& entries) {
    QStringList values;
    for (const QVariant& entry : entries)
        values.append(entry.toMap().value(QStringLiteral("value")).toString());
    return values;
}

} // namespace

TEST(VelkCrumbMenu, OffersOpenOnlyForAnotherFolderAndIsTitledByItsName) {
    // The title is the last path segment, except for the root, which has none and keeps "/". A
    // trailing slash must not make the shown folder look like another one, or "open" would be
    // offered for it.
    const struct {
        const char* target;
        const char* folder;
        QStringList values;
        const char* title;
    } cases[] = {
        {"/home/ada", "/home/ada/Documents", {"open", "reveal", "path"}, "ada"},
        {"/home/ada/Documents", "/home/ada/Documents", {"reveal", "path"}, "Documents"},
        {"/home/ada/Documents/", "/home/ada/Documents", {"reveal", "path"}, "Documents"},
        {"/", "/srv", {"open", "reveal", "path"}, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(valuesOf(VelkCrumbMenu::entries(QString::fromLatin1(c.target), QString::fromLatin1(c.folder))),
                  c.values);
        EXPECT_EQ(VelkCrumbMenu::title(QString::fromLatin1(c.target)), QString::fromLatin1(c.title));
    }
}

TEST(VelkCrumbMenu, OpensRevealsAndCopiesTheCrumbsFolder) {
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/set_as"));
    QList<std::pair<QString, QVariant>> calls;
    host.setMethodCallHandler([&calls](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        calls.append({call.method, call.arguments});
        result.success(QStringLiteral("ok"));
    });
    PlatformChannels::install(&messenger.libraryEnd());

    VelkTabs tabs;
    tabs.setHome(QStringLiteral("/home/ada"));
    tabs.openFolder(QStringLiteral("/home/ada/Documents"));
    tabs.openFolder(QStringLiteral("/home/ada/Documents/Work"));
    VelkCrumbMenu menu;
    menu.setTabs(&tabs);

    EXPECT_TRUE(menu.choose(QStringLiteral("reveal"), QStringLiteral("/home/ada/Documents")));
    // The call may arrive only once events have run, so the list is polled before its first entry
    // is read.
    EXPECT_TRUE(test::runUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls.value(0).first, QStringLiteral("reveal"));
    EXPECT_EQ(calls.value(0).second.toMap().value(QStringLiteral("path")), QStringLiteral("/home/ada/Documents"));

    EXPECT_TRUE(menu.choose(QStringLiteral("path"), QStringLiteral("/home/ada/Documents")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/home/ada/Documents"));

    // Open goes back down to the folder, which is already in the tab's history.
    EXPECT_TRUE(menu.choose(QStringLiteral("open"), QStringLiteral("/home/ada/Documents")));
    EXPECT_EQ(tabs.folderText(), QStringLiteral("/home/ada/Documents"));

    // A value outside the menu's entries is refused with false.
    EXPECT_FALSE(menu.choose(QStringLiteral("delete"), QStringLiteral("/home/ada/Documents")));
    PlatformChannels::install(nullptr);
}
