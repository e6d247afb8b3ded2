#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

// The menus of the local file pages as the kit's menu entries ({ value, label, icon, shortcut,
// checked, destructive, enabled, dividerAbove }): one folder, several selected items, a place,
// the empty page, and the actions of one file. Commands are named by text ("open", "copy",
// "copyPath", "rename", "copyTo", "moveTo", "info", "reveal", "trash", …); an entry whose
// command nothing in this build carries out yet is left out, never shown doing nothing.
class VelkFileMenus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit VelkFileMenus(QObject* parent = nullptr);
    static VelkFileMenus* create(QQmlEngine*, QJSEngine*) { return new VelkFileMenus; }

    // Whether the page carries out `command`.
    static bool offered(const QString& command);

    Q_INVOKABLE static QVariantList folderMenu();
    Q_INVOKABLE static QVariantList selectionMenu();
    Q_INVOKABLE static QVariantList placeMenu();
    // `canChange`: the page lists a folder or "My files"; `hasFolder`: it shows one folder.
    Q_INVOKABLE static QVariantList backgroundMenu(bool canChange, bool canPaste, bool hasFolder, bool grid,
                                                   bool newest);
    // The actions of one file. `given`: what the caller can do with it ("open", "copy",
    // "duplicate", "trash", "favorite", "select", "send", "edit" as true), `isFavorite`: whether
    // it is a favourite, `inViewer`: opened from the viewer.
    Q_INVOKABLE static QVariantList fileActions(const QString& path, const QVariantMap& given);
    // The same actions as the sheet a narrow window shows: `quick`, the tiles across the top
    // ({ value, label, icon }), and `rows` ({ value, label, subtitle, icon, destructive }).
    Q_INVOKABLE static QVariantMap fileSheet(const QString& path, const QVariantMap& given);

    // "PDF document", "JPG photo", "File" for a name without a usable extension.
    Q_INVOKABLE static QString typeLabel(const QString& path);
    // The label, " · " and the size; the label alone when the size is not known (negative).
    Q_INVOKABLE static QString typeLine(const QString& path, qint64 size);
    // The file's noun: "photo", "video", "audio", "document", "archive", "app" or "file".
    static QString noun(const QString& path);
};

} // namespace parvolan
