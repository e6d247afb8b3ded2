#include "app/presentation/workspace/velk_file_menus.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

QStringList field(const QVariantList& entries, const char* key) {
    QStringList values;
    for (const QVariant& entry : entries)
        values.append(entry.toMap().value(QString::fromLatin1(key)).toString());
    return values;
}

QVariantMap entryOf(const QVariantList& entries, const QString& value) {
    for (const QVariant& entry : entries) {
        if (entry.toMap().value(QStringLiteral("value")) == value)
            return entry.toMap();
    }
    return {};
}

// Every entry the menus show is one the page carries out.
void expectAllOffered(const QVariantList& entries) {
    for (const QString& value : field(entries, "value"))
        EXPECT_TRUE(VelkFileMenus::offered(value)) << value.toStdString();
}

} // namespace

TEST(VelkFileMenus, MenusKeepTheirOrderShortcutsAndGroups) {
    const QVariantList folder = VelkFileMenus::folderMenu();
    expectAllOffered(folder);
    const QStringList labels = field(folder, "label");
    EXPECT_EQ(labels, (QStringList{"Open", "Copy", "Duplicate", "Copy Path", "Rename", "Copy to…", "Move to…", "Get Info",
                                   "Show in Files", "Move to Trash"}));
    EXPECT_EQ(field(folder, "shortcut"),
              (QStringList{"", "Ctrl+C", "Ctrl+D", "", "", "", "", "Ctrl+I", "", "Ctrl+Backspace"}));
    EXPECT_TRUE(entryOf(folder, "trash").value("destructive").toBool());
    EXPECT_FALSE(entryOf(folder, "rename").value("destructive").toBool());
    EXPECT_EQ(entryOf(folder, "copy").value("shortcut"), "Ctrl+C");
    EXPECT_EQ(entryOf(folder, "info").value("shortcut"), "Ctrl+I");
    EXPECT_EQ(entryOf(folder, "reveal").value("label"), "Show in Files");
    // The first row never starts with a divider; each group after it does.
    EXPECT_FALSE(folder.first().toMap().value("dividerAbove").toBool());
    EXPECT_TRUE(entryOf(folder, "copy").value("dividerAbove").toBool());
    EXPECT_TRUE(entryOf(folder, "info").value("dividerAbove").toBool());
    EXPECT_FALSE(entryOf(folder, "reveal").value("dividerAbove").toBool());
    EXPECT_LT(labels.indexOf("Copy"), labels.indexOf("Copy Path"));
    EXPECT_LT(labels.indexOf("Get Info"), labels.indexOf("Show in Files"));

    const QVariantList selection = VelkFileMenus::selectionMenu();
    expectAllOffered(selection);
    EXPECT_EQ(field(selection, "label"), (QStringList{"Open", "Copy", "Duplicate", "Copy to…", "Move to…",
                                                      "Add to Favorites", "Show in Files", "Move to Trash"}));
    EXPECT_EQ(entryOf(selection, "favorite").value("label"), "Add to Favorites");
    EXPECT_FALSE(field(selection, "value").contains("copyPath"));
    EXPECT_FALSE(field(selection, "value").contains("info"));

    const QVariantList place = VelkFileMenus::placeMenu();
    EXPECT_EQ(field(place, "label"), (QStringList{"Open", "Show in Files", "Copy Path", "Get Info"}));
    EXPECT_EQ(field(place, "shortcut"), (QStringList{"", "", "", "Ctrl+I"}));
}

TEST(VelkFileMenus, TheBackgroundMenuFollowsThePageAndTheViewChoices) {
    const struct {
        bool canChange, canPaste, hasFolder, grid, newest;
    } cases[] = {{true, true, true, true, true}, {false, false, false, false, false}, {true, false, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.canChange << c.canPaste << c.hasFolder << c.grid << c.newest);
        const QVariantList menu = VelkFileMenus::backgroundMenu(c.canChange, c.canPaste, c.hasFolder, c.grid, c.newest);
        expectAllOffered(menu);
        const QStringList values = field(menu, "value");
        EXPECT_EQ(values.contains("newFolder"), c.canChange);
        // Paste is always there, and chosen only with files to paste.
        EXPECT_EQ(entryOf(menu, "paste").value("enabled").toBool(), c.canPaste);
        EXPECT_EQ(entryOf(menu, "newFolder").value("shortcut").toString(), c.canChange ? "Ctrl+Shift+N" : "");
        EXPECT_EQ(values.contains("reveal"), c.hasFolder);
        EXPECT_EQ(values.contains("info"), c.hasFolder);
        // Exactly one of each pair carries the check mark.
        EXPECT_EQ(entryOf(menu, "grid").value("checked").toBool(), c.grid);
        EXPECT_EQ(entryOf(menu, "list").value("checked").toBool(), !c.grid);
        EXPECT_EQ(entryOf(menu, "newest").value("checked").toBool(), c.newest);
        EXPECT_EQ(entryOf(menu, "byName").value("checked").toBool(), !c.newest);
        EXPECT_EQ(entryOf(menu, "selectAll").value("shortcut"), "Ctrl+A");
        EXPECT_EQ(entryOf(menu, "refresh").value("shortcut"), "Ctrl+R");
        EXPECT_TRUE(entryOf(menu, "grid").value("dividerAbove").toBool());
        EXPECT_TRUE(entryOf(menu, "refresh").value("dividerAbove").toBool());
    }
}

TEST(VelkFileMenus, TheTypeLineNamesTheExtensionAndTheKind) {
    const struct {
        const char* path;
        qint64 size;
        const char* line;
    } cases[] = {
        {"/h/report.pdf", 1536, "PDF document · 1.5 KB"},
        {"/h/Beach.JPG", 10, "JPG photo · 10 B"},
        {"/h/notes.txt", 0, "TXT document · 0 B"},
        {"/h/song.flac", 2048, "FLAC audio · 2.0 KB"},
        {"/h/backup.zip", 100, "ZIP archive · 100 B"},
        {"/h/README", 12, "File · 12 B"},
        {"/h/.bashrc", 12, "Document · 12 B"}, // no extension: the kind alone
        {"/h/data.verylong", 12, "File · 12 B"},
        {"/h/v2.mp4x", 12, "MP4X file · 12 B"},
        {"/h/clip.mp4", -1, "MP4 video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(VelkFileMenus::typeLine(QString::fromUtf8(c.path), c.size), QString::fromUtf8(c.line));
    }
}

TEST(VelkFileMenus, FileActionsShowWhatTheCallerAndTheFileAllow) {
    // From the viewer, without the page's commands: no Open, Copy or Select.
    const QVariantList bare = VelkFileMenus::fileActions("/h/report.pdf", {{"inViewer", true}, {"select", true}});
    expectAllOffered(bare);
    const QStringList values = field(bare, "value");
    EXPECT_FALSE(values.contains("open"));
    EXPECT_FALSE(values.contains("pasteboard"));
    EXPECT_FALSE(values.contains("select"));
    EXPECT_FALSE(values.contains("wallpaper")); // not a picture
    EXPECT_FALSE(values.contains("favorite"));
    EXPECT_EQ(values.first(), "openWith");
    EXPECT_EQ(entryOf(bare, "openWith").value("label"), "Open with default app");
    EXPECT_EQ(entryOf(bare, "details").value("shortcut"), "Ctrl+I");
    EXPECT_EQ(entryOf(bare, "reveal").value("label"), "Show in Files");
    EXPECT_EQ(field(bare, "label").last(), "Move to Trash");
    EXPECT_EQ(entryOf(bare, "trash").value("shortcut"), ""); // no command of the caller's

    const QVariantMap page{{"open", true},     {"copy", true},       {"duplicate", true}, {"trash", true},
                           {"favorite", true}, {"isFavorite", true}, {"select", true}};
    const QVariantList photo = VelkFileMenus::fileActions("/h/beach.png", page);
    expectAllOffered(photo);
    EXPECT_EQ(entryOf(photo, "pasteboard").value("shortcut"), "Ctrl+C");
    EXPECT_TRUE(entryOf(photo, "pasteboard").value("dividerAbove").toBool());
    EXPECT_EQ(entryOf(photo, "favorite").value("label"), "Remove from favorites");
    EXPECT_EQ(entryOf(photo, "wallpaper").value("label"), "Set as desktop picture");
    EXPECT_EQ(entryOf(photo, "select").value("label"), "Select");
    EXPECT_EQ(field(photo, "value").first(), "open");
    EXPECT_EQ(entryOf(photo, "duplicate").value("shortcut"), "Ctrl+D");
    EXPECT_EQ(entryOf(photo, "trash").value("shortcut"), "Ctrl+Backspace");
    EXPECT_EQ(entryOf(photo, "copy").value("label"), "Copy to…");
    EXPECT_EQ(entryOf(photo, "move").value("label"), "Move to…");
    QVariantMap notStarred = page;
    notStarred.insert("isFavorite", false);
    EXPECT_EQ(entryOf(VelkFileMenus::fileActions("/h/beach.png", notStarred), "favorite").value("label"),
              "Add to favorites");
}
