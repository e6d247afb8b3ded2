/*
 * Checks the entries of the file menus and of the narrow sheet, each a map with keys such as
 * value, label, shortcut and dividerAbove. What the caller can do comes in as flags and the kind
 * of file is told by its path, so no file has to exist. The tests read one key across a whole list
 * to check order, or look up one entry by its value to check its details. Each value is also
 * compared with what VelkFileMenus::offered accepts, which ties the menus to the actions behind
 * them.
 */
#include "app/presentation/workspace/velk_file_menus.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Reads one key from each entry, in menu order. An entry without the key gives an empty string, so
// the lists for two keys have the same length and match by position.
QStringList field(const QVariantList& entries, const char* key) {
    QStringList values;
    for (const QVariant& entry : entries)
        values.append(entry.toMap().value(QString::fromLatin1(key)).toString());
    return values;
}

// Finds the first entry with this value. When there is none the map is empty, and its flags read
// false and its texts empty, so whether an entry is there at all is checked on the list of values
// instead.
QVariantMap entryOf(const QVariantList& entries, const QString& value) {
    for (const QVariant& entry : entries) {
        if (entry.toMap().value(QStringLiteral("value")) == value)
            return entry.toMap();
    }
    return {};
}

// Every entry the menus show is one the page carries out.
void expectAllOffered(const QVariantList& entries) {
    // EXPECT lets the loop go on, so one run names each value that is refused.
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
    // Matches the labels above by position; an empty string is a row without a key, such as Copy
    // Path in fourth place.
    EXPECT_EQ(field(folder, "shortcut"),
              (QStringList{"Enter", "Ctrl+C", "Ctrl+D", "", "F2", "", "", "Ctrl+I", "", "Delete"}));
    EXPECT_TRUE(entryOf(folder, "trash").value("destructive").toBool());
    EXPECT_FALSE(entryOf(folder, "rename").value("destructive").toBool());
    EXPECT_EQ(entryOf(folder, "copy").value("shortcut"), "Ctrl+C");
    EXPECT_EQ(entryOf(folder, "info").value("shortcut"), "Ctrl+I");
    EXPECT_EQ(entryOf(folder, "reveal").value("label"), "Show in Files");
    // The first row never starts with a divider; each group after it does.
    EXPECT_FALSE(folder.first().toMap().value("dividerAbove").toBool());
    // Copy starts the second group, after Open alone. Get Info starts another, which Show in Files
    // shares, so that row has no divider.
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
    // Both values belong to the folder menu and are left out for a selection.
    EXPECT_FALSE(field(selection, "value").contains("copyPath"));
    EXPECT_FALSE(field(selection, "value").contains("info"));

    const QVariantList place = VelkFileMenus::placeMenu();
    EXPECT_EQ(field(place, "label"), (QStringList{"Open", "Show in Files", "Copy Path", "Get Info"}));
    // Open has no key here, although the folder menu shows Enter for it.
    EXPECT_EQ(field(place, "shortcut"), (QStringList{"", "", "", "Ctrl+I"}));
}

TEST(VelkFileMenus, TheBackgroundMenuFollowsThePageAndTheViewChoices) {
    const struct {
        // In the order of backgroundMenu's parameters. The third case separates the flags: the
        // page can be changed, so New Folder must appear, while nothing can be pasted and no
        // folder is there to reveal.
        bool canChange, canPaste, hasFolder, grid, newest;
    } cases[] = {{true, true, true, true, true}, {false, false, false, false, false}, {true, false, false, false, true}};
    for (const auto& c : cases) {
        // Adds the five flags to a failure's message, since the checks below are the same for each
        // case.
        SCOPED_TRACE(testing::Message() << c.canChange << c.canPaste << c.hasFolder << c.grid << c.newest);
        const QVariantList menu = VelkFileMenus::backgroundMenu(c.canChange, c.canPaste, c.hasFolder, c.grid, c.newest);
        expectAllOffered(menu);
        // Used for entries that come and go with a flag; entries that stay are looked up by value
        // and checked for their state.
        const QStringList values = field(menu, "value");
        EXPECT_EQ(values.contains("newFolder"), c.canChange);
        EXPECT_EQ(values.contains("addFiles"), c.canChange);
        // Paste is always there, and chosen only with files to paste.
        EXPECT_EQ(entryOf(menu, "paste").value("enabled").toBool(), c.canPaste);
        // When the entry is left out, the empty map gives an empty shortcut, so one line covers
        // both cases.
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
    // A short extension is shown in capitals, with the kind's noun if it is known and the word
    // file if not, as for mp4x. A missing or overlong one gives File. The size follows after a
    // dot: 0 is a real size and prints 0 B, while -1 leaves the size out.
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
        // The dot between type and size is not ASCII, so the expected line has to be read as
        // UTF-8.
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
    // With Open left out, opening in the default app becomes the first row.
    EXPECT_EQ(values.first(), "openWith");
    EXPECT_EQ(entryOf(bare, "openWith").value("label"), "Open with default app");
    EXPECT_EQ(entryOf(bare, "details").value("shortcut"), "Ctrl+I");
    EXPECT_EQ(entryOf(bare, "reveal").value("label"), "Show in Files");
    EXPECT_EQ(field(bare, "label").last(), "Move to Trash");
    EXPECT_EQ(entryOf(bare, "trash").value("shortcut"), ""); // no command of the caller's
    EXPECT_EQ(entryOf(bare, "rename").value("shortcut"), "");

    // The commands of a page that can do nearly everything. isFavorite is no command: it tells the
    // present state, which decides the label of the favorite row.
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
    EXPECT_EQ(entryOf(photo, "trash").value("shortcut"), "Delete");
    EXPECT_EQ(entryOf(photo, "open").value("shortcut"), "Enter");
    EXPECT_EQ(entryOf(photo, "rename").value("shortcut"), "F2");
    // In this menu the value copy means copying to another folder, and the copy with Ctrl+C is
    // pasteboard. In the folder menu above, copy itself is the one with Ctrl+C.
    EXPECT_EQ(entryOf(photo, "copy").value("label"), "Copy to…");
    EXPECT_EQ(entryOf(photo, "move").value("label"), "Move to…");
    // Edit and Send only where the caller opens the editor or sends, and Edit only for text.
    EXPECT_FALSE(field(photo, "value").contains("send"));
    // The file is text, but the caller has not said that it can open an editor.
    EXPECT_FALSE(field(VelkFileMenus::fileActions("/h/notes.txt", page), "value").contains("edit"));
    // A copy with just two more flags, so whatever differs from the earlier menus comes from them.
    QVariantMap shell = page;
    shell.insert("send", true);
    shell.insert("edit", true);
    const QVariantList notes = VelkFileMenus::fileActions("/h/notes.txt", shell);
    expectAllOffered(notes);
    EXPECT_EQ(entryOf(notes, "edit").value("label"), "Edit");
    EXPECT_EQ(entryOf(notes, "send").value("label"), "Send to a device");
    EXPECT_TRUE(entryOf(notes, "send").value("dividerAbove").toBool());
    // The other half of the rule: the caller can edit, but a picture is not text.
    EXPECT_FALSE(field(VelkFileMenus::fileActions("/h/beach.png", shell), "value").contains("edit"));
    QVariantMap notStarred = page;
    notStarred.insert("isFavorite", false);
    // The same file and commands as for the photo above; only the state differs, and with it the
    // label.
    EXPECT_EQ(entryOf(VelkFileMenus::fileActions("/h/beach.png", notStarred), "favorite").value("label"),
              "Add to favorites");
}

TEST(VelkFileMenus, TheNarrowSheetOffersTilesAndRowsForWhatTheFileAndCallerAllow) {
    const QVariantMap page{{"open", true}, {"copy", true}, {"trash", true}, {"select", true}};
    // The sheet comes as a map of two lists: quick holds the tiles and rows the lines under them.
    // Without send and edit among the flags, neither list offers them.
    const QVariantMap bare = VelkFileMenus::fileSheet("/h/report.pdf", page);
    EXPECT_EQ(field(bare.value("quick").toList(), "label"), (QStringList{"Share", "Open with", "Details"}));
    const QVariantList rows = bare.value("rows").toList();
    // The sheet's labels for copying and moving have no ellipsis, unlike those of the menu.
    EXPECT_EQ(field(rows, "label"), (QStringList{"Rename", "Copy to", "Move to", "Select", "Move to Trash"}));
    EXPECT_EQ(entryOf(rows, "select").value("subtitle"), "Pick more files to share, copy or move");
    EXPECT_TRUE(entryOf(rows, "trash").value("destructive").toBool());
    EXPECT_FALSE(entryOf(rows, "rename").value("destructive").toBool());
    // Every value is one the file menu's actions carry out.
    for (const QVariantList& list : {bare.value("quick").toList(), rows})
        expectAllOffered(list);

    QVariantMap shell = page;
    shell.insert("send", true);
    shell.insert("edit", true);
    // select is still set from page, so it is this flag that takes the row away in the cases
    // below.
    shell.insert("inViewer", true);
    // Send takes its place between Share and Open with; the other tiles keep their order.
    EXPECT_EQ(field(VelkFileMenus::fileSheet("/h/a.txt", shell).value("quick").toList(), "label"),
              (QStringList{"Share", "Send", "Open with", "Details"}));
    // What comes before Rename depends on the kind of file. Text and web pages both get edit, with
    // a subtitle that tells them apart, also when the extension is in capitals. A picture gets
    // wallpaper and a song gets nothing extra.
    const struct {
        const char* path;
        QStringList first; // the rows before "Rename"
        const char* subtitle;
    } cases[] = {
        {"/h/notes.txt", {"edit"}, "In the code editor"},
        {"/h/site/index.HTML", {"edit"}, "Code with a live preview"},
        {"/h/beach.png", {"wallpaper"}, "Desktop picture"},
        {"/h/song.flac", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QVariantList sheetRows = VelkFileMenus::fileSheet(QString::fromUtf8(c.path), shell).value("rows").toList();
        const QStringList values = field(sheetRows, "value");
        // Takes the rows in front of Rename. If Rename were missing, indexOf would give -1 and mid
        // the whole list, so the comparison would fail then too.
        EXPECT_EQ(values.mid(0, values.indexOf("rename")), c.first);
        // The song has no such row, so there is no subtitle to look up.
        if (!c.first.isEmpty()) {
            EXPECT_EQ(entryOf(sheetRows, c.first.first()).value("subtitle"), QString::fromUtf8(c.subtitle));
        }
        EXPECT_FALSE(values.contains("select")); // not from the viewer
    }
}
