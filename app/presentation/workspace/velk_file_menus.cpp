/*
 * Builds the menus and the narrow window's sheet for local files as lists of maps for QML, and
 * words a file's type. The menus are written as rows that pass through one filter, which drops
 * commands missing from the built set, carries dividers along and turns the rows into maps.
 * fileSheet() makes its maps directly and skips that filter. What differs between files comes from
 * the kind told by the path and from the flags the caller passes. Nothing is remembered between
 * calls apart from constants.
 */
#include "app/presentation/workspace/velk_file_menus.h"

#include "app/presentation/theme/velk_icons.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/local_files_service.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace parvolan {

namespace {

// What this build carries out. "Edit" and "Send to a device" show only when the caller says it
// can open the code editor or send (`given`).
const QSet<QString>& builtMenuCommands() {
    // Made on the first call and shared by later ones. A new command used in a menu below must be
    // added here too, or builtRows() leaves its row out silently.
    static const QSet<QString> built{
        QStringLiteral("open"),     QStringLiteral("copy"),    QStringLiteral("copyPath"),
        QStringLiteral("favorite"), QStringLiteral("info"),    QStringLiteral("reveal"),
        QStringLiteral("selectAll"), QStringLiteral("grid"),   QStringLiteral("list"),
        QStringLiteral("newest"),   QStringLiteral("byName"),  QStringLiteral("refresh"),
        QStringLiteral("duplicate"), QStringLiteral("rename"), QStringLiteral("copyTo"),
        QStringLiteral("moveTo"),   QStringLiteral("trash"),   QStringLiteral("newFolder"),
        QStringLiteral("paste"),    QStringLiteral("addFiles"),
        // The file actions' own.
        QStringLiteral("openWith"), QStringLiteral("pasteboard"), QStringLiteral("details"),
        QStringLiteral("share"),    QStringLiteral("wallpaper"), QStringLiteral("select"),
        QStringLiteral("move"),     QStringLiteral("edit"),    QStringLiteral("send"),
    };
    return built;
}

// One menu row before it becomes a map. The brace lists below fill the fields by position, so a
// field may not be moved or put in between without changing them: value, label, icon, shortcut,
// divider, destructive. The icon is only pointed at, so the string must outlive the row.
struct MenuRow {
    const char* value;
    QString label;
    const QString* icon;
    QString shortcut;
    bool dividerAbove = false;
    bool destructive = false;
};

QVariantMap menuEntryOf(const MenuRow& row) {
    QVariantMap entry{{QStringLiteral("value"), QString::fromLatin1(row.value)},
                      {QStringLiteral("label"), row.label},
                      {QStringLiteral("icon"), *row.icon},
                      {QStringLiteral("shortcut"), row.shortcut},
                      {QStringLiteral("dividerAbove"), row.dividerAbove}};
    // The key is left out of other rows, so a reader has to take a missing value as false, whereas
    // dividerAbove is written for both cases.
    if (row.destructive)
        entry.insert(QStringLiteral("destructive"), true);
    return entry;
}

// The rows whose command is built; a divider of a row left out passes to the next one shown,
// and the first row shown has none.
QVariantList builtRows(const QList<MenuRow>& rows) {
    QVariantList entries;
    bool divider = false;
    for (const MenuRow& row : rows) {
        // A divider wanted by a row that is left out stays pending. Given A, B with a divider and
        // C, where B is not built, C is shown with the divider.
        divider = divider || row.dividerAbove;
        if (!VelkFileMenus::offered(QString::fromLatin1(row.value)))
            continue;
        MenuRow shown = row;
        // Nothing stands above the first shown row, so its divider is lost; clearing the flag
        // afterwards keeps that divider from turning up on the second row.
        shown.dividerAbove = divider && !entries.isEmpty();
        divider = false;
        entries.append(menuEntryOf(shown));
    }
    return entries;
}

// Shared by the menus so that the same command names the same keys in each of them.
const QString kMenuCopyKeys = QStringLiteral("Ctrl+C");
const QString kMenuDuplicateKeys = QStringLiteral("Ctrl+D");
const QString kMenuInfoKeys = QStringLiteral("Ctrl+I");
// The keys of the file pages, as the desktop's file managers have them (Ctrl+O and
// Ctrl+Backspace still work as well).
const QString kMenuOpenKeys = QStringLiteral("Enter");
const QString kMenuRenameKeys = QStringLiteral("F2");
const QString kMenuTrashKeys = QStringLiteral("Delete");

} // namespace

VelkFileMenus::VelkFileMenus(QObject* parent) : QObject(parent) {}

bool VelkFileMenus::offered(const QString& command) {
    return builtMenuCommands().contains(command);
}

// Dividers stand above Copy, Rename, Get Info and Move to Trash, which makes five groups. In a
// brace list the first true is the divider and the second marks the row as destructive.
QVariantList VelkFileMenus::folderMenu() {
    return builtRows({
        {"open", QStringLiteral("Open"), &icons::folderOpen, kMenuOpenKeys},
        {"copy", QStringLiteral("Copy"), &icons::contentCopy, kMenuCopyKeys, true},
        {"duplicate", QStringLiteral("Duplicate"), &icons::docs, kMenuDuplicateKeys},
        {"copyPath", QStringLiteral("Copy Path"), &icons::link, {}},
        {"rename", QStringLiteral("Rename"), &icons::edit, kMenuRenameKeys, true},
        {"copyTo", QStringLiteral("Copy to…"), &icons::folder, {}},
        {"moveTo", QStringLiteral("Move to…"), &icons::swapVert, {}},
        {"info", QStringLiteral("Get Info"), &icons::info, kMenuInfoKeys, true},
        {"reveal", QStringLiteral("Show in Files"), &icons::folderOpen, {}},
        {"trash", QStringLiteral("Move to Trash"), &icons::deleteIcon, kMenuTrashKeys, true, true},
    });
}

// Differs from the menu of one folder by leaving out Copy Path, Rename and Get Info and by
// offering Add to Favorites.
QVariantList VelkFileMenus::selectionMenu() {
    return builtRows({
        {"open", QStringLiteral("Open"), &icons::openInNew, kMenuOpenKeys},
        {"copy", QStringLiteral("Copy"), &icons::contentCopy, kMenuCopyKeys, true},
        {"duplicate", QStringLiteral("Duplicate"), &icons::docs, kMenuDuplicateKeys},
        {"copyTo", QStringLiteral("Copy to…"), &icons::folder, {}, true},
        {"moveTo", QStringLiteral("Move to…"), &icons::swapVert, {}},
        {"favorite", QStringLiteral("Add to Favorites"), &icons::star, {}, true},
        {"reveal", QStringLiteral("Show in Files"), &icons::folderOpen, {}},
        {"trash", QStringLiteral("Move to Trash"), &icons::deleteIcon, kMenuTrashKeys, true, true},
    });
}

// Has no row that would rename, move or trash the place itself.
QVariantList VelkFileMenus::placeMenu() {
    return builtRows({
        {"open", QStringLiteral("Open"), &icons::folderOpen, {}},
        {"reveal", QStringLiteral("Show in Files"), &icons::folderOpen, {}, true},
        {"copyPath", QStringLiteral("Copy Path"), &icons::link, {}},
        {"info", QStringLiteral("Get Info"), &icons::info, kMenuInfoKeys},
    });
}

// The flags work in two ways: canChange and hasFolder decide which rows exist, while canPaste,
// grid and newest only set the state of rows that are there anyway.
QVariantList VelkFileMenus::backgroundMenu(bool canChange, bool canPaste, bool hasFolder, bool grid, bool newest) {
    QList<MenuRow> rows;
    if (canChange) {
        rows.append({"newFolder", QStringLiteral("New Folder"), &icons::add, QStringLiteral("Ctrl+Shift+N")});
        rows.append({"addFiles", QStringLiteral("Add Files…"), &icons::upload, {}});
    }
    // Stays in the menu even when nothing can be pasted; the loop below then sets its enabled to
    // false.
    rows.append({"paste", QStringLiteral("Paste"), &icons::contentPaste, QStringLiteral("Ctrl+V")});
    rows.append({"selectAll", QStringLiteral("Select All"), &icons::checkBox, QStringLiteral("Ctrl+A")});
    rows.append({"grid", QStringLiteral("as Grid"), &icons::apps, {}, true});
    rows.append({"list", QStringLiteral("as List"), &icons::menu, {}});
    rows.append({"newest", QStringLiteral("Newest first"), &icons::schedule, {}, true});
    rows.append({"byName", QStringLiteral("Name A to Z"), &icons::swapVert, {}});
    rows.append({"refresh", QStringLiteral("Refresh"), &icons::sync, QStringLiteral("Ctrl+R"), true});
    if (hasFolder) {
        rows.append({"reveal", QStringLiteral("Show in Files"), &icons::folderOpen, {}, true});
        rows.append({"info", QStringLiteral("Get Info"), &icons::info, kMenuInfoKeys});
    }
    QVariantList entries = builtRows(rows);
    // The state is added after the filter because MenuRow has no field for enabled or checked.
    // Rows are found by their value, so the filter may drop some without upsetting this loop.
    for (QVariant& entry : entries) {
        // toMap() hands out a copy, which is why the changed map is written back at the end of the
        // turn.
        QVariantMap map = entry.toMap();
        const QString value = map.value(QStringLiteral("value")).toString();
        // One row of a pair is checked and the other is not. With grid false, the grid row
        // compares false with true and gets false, while the list row compares false with false
        // and gets true.
        if (value == QLatin1String("paste"))
            map.insert(QStringLiteral("enabled"), canPaste);
        else if (value == QLatin1String("grid") || value == QLatin1String("list"))
            map.insert(QStringLiteral("checked"), grid == (value == QLatin1String("grid")));
        else if (value == QLatin1String("newest") || value == QLatin1String("byName"))
            map.insert(QStringLiteral("checked"), newest == (value == QLatin1String("newest")));
        entry = map;
    }
    return entries;
}

QVariantList VelkFileMenus::fileActions(const QString& path, const QVariantMap& given) {
    // A missing key reads as false, so an empty map yields just the rows that need no flag.
    const auto has = [&given](const char* key) { return given.value(QString::fromLatin1(key)).toBool(); };
    const FileKind kind = FileKinds::kind(path);
    const bool favorite = has("isFavorite");
    QList<MenuRow> rows;
    // Each group starts with a divider; builtRows() drops those of groups left empty.
    const auto group = [&rows](MenuRow row) {
        row.dividerAbove = true;
        rows.append(row);
    };
    const auto add = [&rows](MenuRow row) { rows.append(row); };
    if (has("open"))
        group({"open", QStringLiteral("Open"), &icons::openInNew, kMenuOpenKeys});
    // Added whatever the caller can do. Without the open flag it is the first row, and builtRows()
    // takes its divider away.
    group({"openWith", QStringLiteral("Open with default app"), &icons::openInNew, {}});
    if (kind == FileKind::text && has("edit"))
        add({"edit", QStringLiteral("Edit"), &icons::code, {}});
    // The copy flag governs the row whose command is pasteboard. The command copy further down
    // means Copy to…, unlike in the folder and selection menus, where copy is the plain Copy and
    // copyTo the other; a handler must not mix the two sets. Without the flag, Duplicate and Copy
    // Path join the group above.
    if (has("copy"))
        group({"pasteboard", QStringLiteral("Copy"), &icons::contentCopy, kMenuCopyKeys});
    if (has("duplicate"))
        add({"duplicate", QStringLiteral("Duplicate"), &icons::docs, kMenuDuplicateKeys});
    add({"copyPath", QStringLiteral("Copy Path"), &icons::link, {}});
    // A viewer has no F2 of its own; only the file pages name it.
    group({"rename", QStringLiteral("Rename"), &icons::edit, has("inViewer") ? QString() : kMenuRenameKeys});
    add({"copy", QStringLiteral("Copy to…"), &icons::folder, {}});
    add({"move", QStringLiteral("Move to…"), &icons::swapVert, {}});
    // Without send no divider is placed here, and Share and the optional rows after it join the
    // Rename group.
    if (has("send"))
        group({"send", QStringLiteral("Send to a device"), &icons::devices, {}});
    add({"share", QStringLiteral("Share"), &icons::share, {}});
    if (has("favorite"))
        add({"favorite", favorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites"),
             &icons::star, {}});
    if (kind == FileKind::image)
        add({"wallpaper", QStringLiteral("Set as desktop picture"), &icons::image, {}});
    if (has("select") && !has("inViewer"))
        add({"select", QStringLiteral("Select"), &icons::checkCircle, {}});
    group({"details", QStringLiteral("Get Info"), &icons::info, kMenuInfoKeys});
    add({"reveal", QStringLiteral("Show in Files"), &icons::folderOpen, {}});
    // The row is shown in any case; the trash flag only decides whether the Delete key is named
    // beside it.
    group({"trash", QStringLiteral("Move to Trash"), &icons::deleteIcon, has("trash") ? kMenuTrashKeys : QString(), false,
           true});
    return builtRows(rows);
}

// Uses the command names of fileActions(), so one handler can serve both. Open, the plain Copy,
// Duplicate, Copy Path, favorites and Show in Files have no tile or row here.
QVariantMap VelkFileMenus::fileSheet(const QString& path, const QVariantMap& given) {
    const auto has = [&given](const char* key) { return given.value(QString::fromLatin1(key)).toBool(); };
    const auto tile = [](const char* value, const QString& label, const QString& icon) {
        return QVariantMap{{QStringLiteral("value"), QString::fromLatin1(value)},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), icon}};
    };
    // A row is a tile with a subtitle; the key is present even when the text is empty.
    const auto row = [&tile](const char* value, const QString& label, const QString& subtitle, const QString& icon) {
        QVariantMap entry = tile(value, label, icon);
        entry.insert(QStringLiteral("subtitle"), subtitle);
        return entry;
    };
    // The tiles keep this order from left to right in the list: four of them with send, three
    // without.
    QVariantList quick{tile("share", QStringLiteral("Share"), icons::share)};
    if (has("send"))
        quick.append(tile("send", QStringLiteral("Send"), icons::devices));
    quick.append(tile("openWith", QStringLiteral("Open with"), icons::openInNew));
    quick.append(tile("details", QStringLiteral("Details"), icons::info));

    const FileKind kind = FileKinds::kind(path);
    QVariantList rows;
    // A computer has a desktop picture; ringtones and lock screens are a phone's.
    if (kind == FileKind::image)
        rows.append(row("wallpaper", QStringLiteral("Set as"), QStringLiteral("Desktop picture"), icons::image));
    if (kind == FileKind::text && has("edit")) {
        // Lower case makes INDEX.HTM count like index.html. Only the subtitle depends on this; the
        // command is edit for both.
        const QString suffix = QFileInfo(path).suffix().toLower();
        const bool html = suffix == QLatin1String("html") || suffix == QLatin1String("htm");
        rows.append(row("edit", QStringLiteral("Edit"),
                        html ? QStringLiteral("Code with a live preview") : QStringLiteral("In the code editor"),
                        icons::code));
    }
    rows.append(row("rename", QStringLiteral("Rename"), {}, icons::edit));
    rows.append(row("copy", QStringLiteral("Copy to"), {}, icons::folder));
    rows.append(row("move", QStringLiteral("Move to"), {}, icons::swapVert));
    if (has("select") && !has("inViewer"))
        rows.append(row("select", QStringLiteral("Select"), QStringLiteral("Pick more files to share, copy or move"),
                        icons::checkCircle));
    QVariantMap trash = row("trash", QStringLiteral("Move to Trash"), {}, icons::deleteIcon);
    trash.insert(QStringLiteral("destructive"), true);
    rows.append(trash);
    return {{QStringLiteral("quick"), quick}, {QStringLiteral("rows"), rows}};
}

// The switch has no default, so a compiler can warn when a new kind is not handled. Until then
// such a kind ends at the plain "file".
QString VelkFileMenus::noun(const QString& path) {
    switch (FileKinds::kind(path)) {
    case FileKind::image:
        return QStringLiteral("photo");
    case FileKind::video:
        return QStringLiteral("video");
    case FileKind::audio:
        return QStringLiteral("audio");
    case FileKind::pdf:
    case FileKind::text:
        return QStringLiteral("document");
    case FileKind::archive:
        return QStringLiteral("archive");
    case FileKind::apk:
        return QStringLiteral("app");
    case FileKind::other:
        break;
    }
    return QStringLiteral("file");
}

QString VelkFileMenus::typeLabel(const QString& path) {
    // Only one to five ASCII letters or digits are put into the label. For a photo, .jpg gives
    // "JPG photo", while a missing extension or one of six characters gives "Photo".
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z0-9]{1,5}$"));
    const QString word = noun(path);
    const std::optional<QString> extension = FileKinds::extension(path);
    // The extension comes with its dot, which is cut off here; no extension gives an empty text
    // that fails the match.
    const QString bare = extension ? extension->mid(1) : QString();
    if (letters.match(bare).hasMatch())
        return bare.toUpper() + QLatin1Char(' ') + word;
    return word.left(1).toUpper() + word.mid(1);
}

QString VelkFileMenus::typeLine(const QString& path, qint64 size) {
    const QString label = typeLabel(path);
    // Zero is a known size, so an empty file still gets its size written out.
    if (size < 0)
        return label;
    return label + QStringLiteral(" · ") + LocalFilesService::formatSize(size);
}

} // namespace parvolan
