#include "host/pasteboard.h"

#include <QClipboard>
#include <QSaveFile>
#include <QImage>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace parvolan {

Pasteboard::Pasteboard(QClipboard* clipboard)
    : m_clipboard(clipboard) {
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

QStringList Pasteboard::existing(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        if (!path.isEmpty() && QFileInfo::exists(path))
            kept.append(path);
    }
    return kept;
}

std::unique_ptr<QMimeData> Pasteboard::fileData(const QStringList& paths, bool copied) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QByteArray list("copy");
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls.append(url);
        list.append('\n').append(url.toEncoded());
    }
    data->setUrls(urls);
    if (copied)
        data->setData(QString::fromLatin1(kCopiedFilesType), list);
    return data;
}

QStringList Pasteboard::filePaths(const QMimeData* data) {
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    if (!paths.isEmpty() || !data->hasFormat(QString::fromLatin1(kCopiedFilesType)))
        return paths;
    // "copy" or "cut" first, then the URLs.
    const QList<QByteArray> lines = data->data(QString::fromLatin1(kCopiedFilesType)).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QUrl url = QUrl::fromEncoded(lines[i].trimmed());
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

Pasteboard::WriteOutcome Pasteboard::writeFiles(const QStringList& paths) {
    const QStringList kept = existing(paths);
    if (kept.isEmpty())
        return WriteOutcome::NoFiles;
    m_clipboard->setMimeData(fileData(kept, true).release(), QClipboard::Clipboard);
    return readFiles().isEmpty() ? WriteOutcome::Refused : WriteOutcome::Written;
}

QStringList Pasteboard::readFiles() const {
    return filePaths(m_clipboard->mimeData(QClipboard::Clipboard));
}

qint64 Pasteboard::holdText(const QString& text) {
    m_clipboard->setText(text, QClipboard::Clipboard);
    return m_changeCount;
}

QStringList Pasteboard::copyInto(const QString& folder) const {
    return writeContent(m_clipboard->mimeData(QClipboard::Clipboard), folder);
}

QStringList Pasteboard::writeContent(const QMimeData* data, const QString& folder) {
    const QFileInfo into(folder);
    if (!data || !into.isDir() || !filePaths(data).isEmpty())
        return {};
    // Fixed names inside the folder the caller made for this paste: nothing on the clipboard
    // chooses where a file goes.
    const QString dir = into.absoluteFilePath();
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        const QString path = dir + QStringLiteral("/Pasted image.png");
        if (!image.isNull() && image.save(path, "PNG"))
            return {path};
        return {};
    }
    if (data->hasText() && !data->text().isEmpty()) {
        QSaveFile file(dir + QStringLiteral("/Pasted text.txt"));
        if (file.open(QIODevice::WriteOnly) && file.write(data->text().toUtf8()) >= 0 && file.commit())
            return {file.fileName()};
    }
    return {};
}

} // namespace parvolan
