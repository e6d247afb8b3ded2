/*
 * Builds the share sheet's title and puts files on the clipboard. copyFiles relies on
 * filesMimeData to check the whole list first, so one unusable path refuses all of them and the
 * clipboard is never partly filled.
 */
#include "app/presentation/kit/velk_share.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace parvolan {

QString VelkShare::title(int count) {
    if (count == 1)
        return tr("Share file");
    return tr("Share %1 files").arg(count);
}

std::unique_ptr<QMimeData> VelkShare::filesMimeData(const QStringList& paths) {
    if (paths.isEmpty())
        return nullptr;
    QList<QUrl> urls;
    QStringList uriLines;
    for (const QString& path : paths) {
        // A relative path would be read against whatever folder the pasting program is in.
        if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\n')) ||
            path.contains(QChar::Null))
            return nullptr;
        // Cleaning resolves dots first: /home/a/../b.txt becomes /home/b.txt in all three formats.
        const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(path));
        urls.append(url);
        // The encoded form is plain ASCII, with a space as %20, so fromLatin1 loses nothing.
        uriLines.append(QString::fromLatin1(url.toEncoded()));
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  (QStringLiteral("copy\n") + uriLines.join(QLatin1Char('\n'))).toUtf8());
    QStringList cleaned;
    for (const QUrl& url : urls)
        cleaned.append(url.toLocalFile());
    data->setText(cleaned.join(QLatin1Char('\n')));
    return data;
}

bool VelkShare::copyFiles(const QStringList& paths) {
    auto data = filesMimeData(paths);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!data || !clipboard)
        return false;
    // The clipboard takes ownership of the data, hence release().
    clipboard->setMimeData(data.release());
    return true;
}

} // namespace parvolan
