#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The words and numbers the viewer and its pages show about a file.
class VelkViewerTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    Q_INVOKABLE static QString baseName(const QString& path);
    // The file's kind in the kit's words: its name ("photos") and its label ("Photos").
    Q_INVOKABLE static QString kindName(const QString& path);
    Q_INVOKABLE static QString kindLabel(const QString& path);
    // Puts plain text on the clipboard.
    Q_INVOKABLE static void copyText(const QString& text);
    // The image source of the picture at `path` decoded within `side` by `side`, never enlarged.
    Q_INVOKABLE static QString pictureUrl(const QString& path, int side);
    // "JPEG photo" for a.jpeg, "MD document", "Archive" for a long or missing extension.
    Q_INVOKABLE static QString typeString(const QString& path);
    Q_INVOKABLE static QString size(double bytes);
    Q_INVOKABLE static QString day(const QDateTime& when);
    Q_INVOKABLE static QString dayTime(const QDateTime& when);
    // The folder that holds the file, from the home folder: "Home  ›  Documents  ›  Notes".
    Q_INVOKABLE static QString placeOf(const QString& path, const QString& home = {});
    // The folder of a connected device's file: "Pixel  ›  DCIM  ›  Camera" for
    // "/DCIM/Camera/a.jpg" on the device "Pixel".
    Q_INVOKABLE static QString devicePlaceOf(const QString& device, const QString& path);
    Q_INVOKABLE static bool isHtml(const QString& path);
    // The folder that holds `path`.
    Q_INVOKABLE static QString folderOf(const QString& path);
    // The file's name without its extension.
    Q_INVOKABLE static QString stem(const QString& path);
    // 1234567 as "1,234,567".
    Q_INVOKABLE static QString grouped(double n);
};

} // namespace parvolan
