#include "app/presentation/desktop/velk_menu_commands.h"

#include "app/core/host/platform_channels.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_services.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

QStringList labelsOf(const QVariantList& entries) {
    QStringList labels;
    for (const QVariant& entry : entries)
        labels << entry.toMap().value("label").toString();
    return labels;
}

// A file page as the menu sees it: it answers which commands apply and records what it runs.
class FakeFilePage : public QObject {
    Q_OBJECT
public:
    QStringList enabled;
    QStringList ran;
    Q_INVOKABLE QVariant menuCommandEnabled(const QVariant& command) { return enabled.contains(command.toString()); }
    Q_INVOKABLE QVariant runMenuCommand(const QVariant& command) {
        ran.append(command.toString());
        return {};
    }
};

class VelkMenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        mainWindow.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            asked.append(call.method);
            result.success(false);
        });
        commands.setTabs(&tabs);
    }
    void TearDown() override { PlatformChannels::install(nullptr); }

    // Chooses the item as a click in its menu would, and lets the choice run.
    void choose(const QString& menu, const QString& label) {
        for (const QVariant& entry : commands.entries(menu)) {
            if (entry.toMap().value("label").toString() == label) {
                commands.choose(entry.toMap().value("value").toInt());
                test::drainEvents();
                return;
            }
        }
        ADD_FAILURE() << "no item " << label.toStdString() << " in " << menu.toStdString();
    }

    toolkit::Messenger messenger;
    toolkit::MethodChannel mainWindow{messenger.hostEnd(), QStringLiteral("parvolan/window")};
    QStringList asked;
    VelkTabs tabs;
    VelkMenuCommands commands;
};

} // namespace

// Only what the window acts on is offered: without a file page in front the file commands, Undo
// and the sort choice go, the host's own quit and full screen are not built here, and a menu
// left with nothing goes.
TEST_F(VelkMenuCommandsTest, OffersOnlyItemsThatAct) {
    EXPECT_EQ(labelsOf(commands.menus()), (QStringList{"About Parvolan", "File", "Edit", "View", "Go", "Window"}));
    EXPECT_EQ(labelsOf(commands.entries("File")), (QStringList{"New Tab", "Close Tab", "Close Window"}));
    EXPECT_EQ(labelsOf(commands.entries("Edit")), QStringList{"Find"});
    EXPECT_EQ(labelsOf(commands.entries("View")), (QStringList{"as Grid", "as List"}));

    const QVariantList go = commands.entries("Go");
    EXPECT_EQ(labelsOf(go), (QStringList{"Back", "Forward", "Enclosing Folder", "My files", "Recents", "Favorites",
                                         "Connect", "Transfers", "Home", "Desktop", "Documents", "Downloads"}));
    // Sections are divided; the keys are shown beside their items.
    EXPECT_FALSE(go.at(0).toMap().value("dividerAbove").toBool());
    EXPECT_FALSE(go.at(2).toMap().value("dividerAbove").toBool());
    EXPECT_TRUE(go.at(3).toMap().value("dividerAbove").toBool());
    EXPECT_TRUE(go.at(8).toMap().value("dividerAbove").toBool());
    EXPECT_EQ(go.at(6).toMap().value("shortcut").toString(), "Ctrl+4");

    // A hidden item cannot be chosen by its row either.
    const int newFolder = commands.appMenu().rowOf("New Folder");
    ASSERT_GE(newFolder, 0);
    commands.choose(newFolder);
    test::drainEvents();
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(VelkMenuCommandsTest, ItemsDoWhatTheirKeysDo) {
    choose("Go", "Connect");
    EXPECT_EQ(tabs.page(), 3);
    choose("Go", "Documents");
    EXPECT_EQ(tabs.folderText(), QDir(tabs.home()).filePath("Documents"));
    choose("Go", "Back");
    EXPECT_EQ(tabs.folderText(), "");

    choose("File", "New Tab");
    EXPECT_EQ(tabs.count(), 2);
    choose("Window", "Show Previous Tab");
    EXPECT_EQ(tabs.current(), 0);
    choose("File", "Close Tab");
    EXPECT_EQ(tabs.count(), 1);

    QSignalSpy find(&commands, &VelkMenuCommands::findRequested);
    QSignalSpy about(&commands, &VelkMenuCommands::aboutRequested);
    choose("Go", "Transfers");
    choose("Edit", "Find");
    EXPECT_EQ(find.count(), 1);
    EXPECT_EQ(tabs.page(), 0) << "find leads to a page that can be searched";
    commands.choose(commands.appMenu().rowOf("About Parvolan"));
    test::drainEvents();
    EXPECT_EQ(about.count(), 1);

    asked.clear();
    choose("Window", "Minimize");
    choose("File", "Close Window");
    EXPECT_TRUE(asked.contains("miniaturize")) << asked.join(',').toStdString();
    EXPECT_TRUE(asked.contains("performClose")) << asked.join(',').toStdString();
}

TEST_F(VelkMenuCommandsTest, ViewAsListAndAsGridReachTheFilePagesChoice) {
    test::TestServices services;
    choose("View", "as List");
    EXPECT_FALSE(services.fileViews.grid());
    choose("View", "as Grid");
    EXPECT_TRUE(services.fileViews.grid());
}

// With a file page in front its commands are offered, disabled where they do not apply, and the
// items that share an intent reach the page as different commands.
TEST_F(VelkMenuCommandsTest, FileCommandsReachThePageInFront) {
    FakeFilePage page;
    page.enabled = {"newFolder", "paste", "move", "newest", "byName", "trash", "quickLook"};
    commands.setFileCommands(&page);

    const QVariantList file = commands.entries("File");
    QStringList disabled;
    for (const QVariant& entry : file) {
        if (!entry.toMap().value("enabled").toBool())
            disabled << entry.toMap().value("label").toString();
    }
    EXPECT_EQ(labelsOf(file), (QStringList{"New Folder", "Add Files…", "Open", "Quick Look", "Get Info", "Rename", "Duplicate",
                                           "Show in Files", "Add to Favorites", "Move to Trash", "New Tab",
                                           "Close Tab", "Close Window"}));
    EXPECT_EQ(disabled, (QStringList{"Add Files…", "Open", "Get Info", "Rename", "Duplicate", "Show in Files",
                                     "Add to Favorites"}));

    choose("File", "New Folder");
    choose("Edit", "Paste");
    choose("Edit", "Move Item Here");
    choose("View", "Newest First");
    choose("View", "Name A to Z");
    choose("File", "Open"); // disabled: not run
    choose("File", "Quick Look");
    EXPECT_EQ(page.ran, (QStringList{"newFolder", "paste", "move", "newest", "byName", "quickLook"}));

    // A page that goes takes its commands with it.
    commands.setFileCommands(nullptr);
    EXPECT_EQ(labelsOf(commands.entries("File")), (QStringList{"New Tab", "Close Tab", "Close Window"}));
}

#include "velk_menu_commands_test.moc"
