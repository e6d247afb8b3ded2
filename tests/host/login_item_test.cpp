/*
 * Checks the desktop entry that starts the program at login: its text for awkward executable
 * paths, and its file from writing to removal. The second test uses the real entryPath() and
 * expects no entry there when it begins.
 */
#include "host/host_application.h"
#include "host/login_item.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(LoginItemTest, EntryStartsParvolanWithTheLoginArgument) {
    // Paths with special characters are quoted. A dollar or quote sign gets two backslashes in the
    // file, one level for the quoted argument and one for the string value; a percent sign is
    // doubled because a single one starts a field code.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/usr/bin/parvolan"), QStringLiteral("Exec=/usr/bin/parvolan --started-at-login")},
        {QStringLiteral("/opt/My Apps/parvolan"), QStringLiteral("Exec=\"/opt/My Apps/parvolan\" --started-at-login")},
        {QStringLiteral("/opt/$x/par\"volan"),
         QStringLiteral("Exec=\"/opt/\\\\$x/par\\\\\"volan\" --started-at-login")},
        {QStringLiteral("/opt/100%/parvolan"), QStringLiteral("Exec=\"/opt/100%%/parvolan\" --started-at-login")},
    };
    for (const auto& [executable, execLine] : cases) {
        const QString text = QString::fromUtf8(LoginItem::entryText(executable));
        // The added newline makes sure nothing follows the login argument on the line.
        EXPECT_TRUE(text.contains(execLine + QLatin1Char('\n'))) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QLatin1String("[Desktop Entry]\nType=Application\n")));
    }
}

TEST(LoginItemTest, RegisteringWritesTheAutostartEntryAndUnregisteringRemovesIt) {
    EXPECT_FALSE(LoginItem::isRegistered());
    ASSERT_TRUE(LoginItem::registerAt(QStringLiteral("/usr/bin/parvolan")));
    EXPECT_TRUE(LoginItem::isRegistered());
    EXPECT_TRUE(LoginItem::entryPath().endsWith(QLatin1String("/autostart/parvolan.desktop")));
    QFile entry(LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_EQ(entry.readAll(), LoginItem::entryText(QStringLiteral("/usr/bin/parvolan")));
    EXPECT_TRUE(LoginItem::unregister());
    EXPECT_FALSE(LoginItem::isRegistered());
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(LoginItem::unregister());
}

} // namespace
