/*
 * Checks which menu items send their intent, which are held back, and what the menu's rows hold. A
 * fake main window on the host end of the messenger answers the menu's questions from two flags
 * and records each method it is asked for. Tests set the flags, pick an item by its label through
 * choose() and compare the intent that comes out.
 */
#include "app/platform/velk_app_menu.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"


#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

class VelkAppMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        // Each method is recorded before it is answered, so asked shows the order of the calls,
        // including those answered with nothing.
        mainWindow.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            asked.append(call.method);
            if (call.method == QLatin1String("nativeEdit"))
                result.success(nativeViewTakesEdits);
            else if (call.method == QLatin1String("keyIsElsewhere"))
                result.success(keyElsewhere);
            else
                result.success();
        });
    }
    void TearDown() override { PlatformChannels::install(nullptr); }

    // The intent the item sends now, or empty when the menu holds it back.
    QString choose(const QString& label) {
        // An empty result means that no intent came before the choice ended. The connection refers
        // to this local variable, so it is cut before returning.
        QString sent;
        const auto connection =
            QObject::connect(&menu, &VelkAppMenu::intent, [&](const QString& name, const QVariant&) { sent = name; });
        await(menu.choose(menu.rowOf(label)));
        QObject::disconnect(connection);
        return sent;
    }

    toolkit::Messenger messenger;
    toolkit::MethodChannel mainWindow{messenger.hostEnd(), QStringLiteral("parvolan/window")};
    QStringList asked;
    bool nativeViewTakesEdits = false;
    bool keyElsewhere = false;
    // Built with the fixture, before SetUp installs the messenger, so making the menu cannot
    // depend on the channel. Its folder items start from this home path.
    VelkAppMenu menu{QStringLiteral("/home/ada")};
};

TEST_F(VelkAppMenuTest, EditCommandsGoToANativeTextViewFirstAndTheRestStayWithTheMainWindow) {
    EXPECT_EQ(choose("Copy"), QStringLiteral("VelkCopyIntent"));
    EXPECT_EQ(choose("New Tab"), QStringLiteral("VelkNewTabIntent"));

    nativeViewTakesEdits = true;
    EXPECT_EQ(choose("Copy"), QString());
    // Counts as an edit command like Copy, so a native view that takes edits keeps it from the
    // main window, while New Tab still goes through.
    EXPECT_EQ(choose("Move Item Here"), QString());
    EXPECT_EQ(choose("New Tab"), QStringLiteral("VelkNewTabIntent"));

    // A floating window holding the keyboard keeps the main window's commands away from it,
    // but not the edits, which only a native view may take.
    nativeViewTakesEdits = false;
    keyElsewhere = true;
    EXPECT_EQ(choose("New Tab"), QString());
    EXPECT_EQ(choose("Select All"), QStringLiteral("VelkSelectAllIntent"));

    // Emptied so that the next check sees the calls of this one item: closing asks the host for
    // performClose, with no question about edits or the keyboard before it, and sends no intent.
    asked.clear();
    EXPECT_EQ(choose("Close Window"), QString());
    EXPECT_EQ(asked, QStringList{"performClose"});
}

TEST_F(VelkAppMenuTest, ItemsCarryTheirArgumentsShortcutsAndTheUndoLabel) {
    const auto value = [&](const QString& label, VelkAppMenu::Role role) {
        return menu.data(menu.index(menu.rowOf(label)), role);
    };
    // The argument tells this item from Paste: true here, false there.
    EXPECT_EQ(value("Move Item Here", VelkAppMenu::ArgumentRole), true);
    EXPECT_EQ(value("Paste", VelkAppMenu::ArgumentRole), false);
    EXPECT_EQ(value("Transfers", VelkAppMenu::ArgumentRole), 4);
    EXPECT_EQ(value("Downloads", VelkAppMenu::ArgumentRole), QStringLiteral("/home/ada/Downloads"));
    EXPECT_EQ(value("Downloads", VelkAppMenu::ShortcutRole), QStringLiteral("Ctrl+Alt+L"));
    EXPECT_EQ(value("Show Previous Tab", VelkAppMenu::ArgumentRole), true);
    for (int row = 0; row < menu.rowCount(); ++row)
        EXPECT_EQ(menu.data(menu.index(row), VelkAppMenu::EnabledRole), true);

    int changed = 0;
    QObject::connect(&menu, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    menu.setUndoLabel(QStringLiteral("Rename"));
    EXPECT_EQ(value("Undo", VelkAppMenu::LabelRole), QStringLiteral("Undo Rename"));
    // One change of the label gives one dataChanged signal, so views refresh once.
    EXPECT_EQ(changed, 1);
    // An empty label takes the suffix away again, without leaving a space behind "Undo".
    menu.setUndoLabel({});
    EXPECT_EQ(value("Undo", VelkAppMenu::LabelRole), QStringLiteral("Undo"));
}

} // namespace
