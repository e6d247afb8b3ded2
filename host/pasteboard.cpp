/*
 * Puts files and text on the desktop clipboard and turns what it holds back into paths or new
 * files. fileData() and filePaths() are the two directions of one format, and writeFiles() uses
 * both: it sets the data, then reads the clipboard back to see whether it took. copyInto() hands
 * the clipboard's data to writeContent(), which leaves files alone and prefers a picture to text.
 */
#include "host/pasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QSaveFile>
#include <QImage>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace parvolan {

Pasteboard::Pasteboard(QClipboard* clipboard)
    : m_clipboard(clipboard) {
    // Only the ordinary clipboard counts; on X11, selecting text with the mouse also signals a
    // change, but in Selection mode.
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
    // The copied-files list is only a fallback: once the URL list has given a local path, reading
    // both would report files twice.
    if (!paths.isEmpty() || !data->hasFormat(QString::fromLatin1(kCopiedFilesType)))
        return paths;
    // "copy" or "cut" first, then the URLs.
    const QList<QByteArray> lines = data->data(QString::fromLatin1(kCopiedFilesType)).split('\n');
    // Starts at 1 to skip the leading verb. Trimming drops a stray carriage return, and a blank
    // line gives an empty URL, which is not a local file.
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
    // The clipboard takes ownership of the data, hence release().
    m_clipboard->setMimeData(fileData(kept, true).release(), QClipboard::Clipboard);
    return readFiles().isEmpty() ? WriteOutcome::Refused : WriteOutcome::Written;
}

QStringList Pasteboard::readFiles() const {
    return filePaths(m_clipboard->mimeData(QClipboard::Clipboard));
}

// The count is read after setText() returns, so a change signalled during that call is included.
qint64 Pasteboard::holdText(const QString& text) {
    m_clipboard->setText(text, QClipboard::Clipboard);
    return m_changeCount;
}

Pasteboard::Written Pasteboard::copyInto(const QString& folder) const {
    return writeContent(m_clipboard->mimeData(QClipboard::Clipboard), folder, m_clipboard->ownsClipboard());
}

namespace {

// The picture `data` offers: as the platform decodes it, else from the bytes of any picture
// type it offers.
QImage pictureOf(const QMimeData* data) {
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull())
        return image;
    // A format that fails to decode does not end the search; the next picture type is tried.
    for (const QString& format : data->formats()) {
        if (format.startsWith(QLatin1String("image/")) && image.loadFromData(data->data(format)))
            return image;
    }
    return {};
}

// Looks at what is offered without decoding it, so a picture whose data fails to arrive is
// reported as unreadable rather than passed over for text.
bool offersPicture(const QMimeData* data) {
    if (data->hasImage())
        return true;
    for (const QString& format : data->formats()) {
        if (format.startsWith(QLatin1String("image/")))
            return true;
    }
    return false;
}

// QSaveFile writes to a temporary file and puts it in place only on commit(). If a step fails, no
// half-written file appears under the final name.
Pasteboard::Written saved(QSaveFile& file, const QByteArray& bytes) {
    using Outcome = Pasteboard::Written::Outcome;
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return {Outcome::files, {file.fileName()}, {}};
    return {Outcome::notSaved, {}, file.errorString()};
}

} // namespace

Pasteboard::Written Pasteboard::writeContent(const QMimeData* data, const QString& folder, bool ours) {
    using Outcome = Written::Outcome;
    const QFileInfo into(folder);
    // Files on the clipboard give the default outcome, `nothing`, since readFiles() already serves
    // them.
    if (!data || !into.isDir() || !filePaths(data).isEmpty())
        return {};
    // Fixed names inside the folder the caller made for this paste: nothing on the clipboard
    // chooses where a file goes.
    const QString dir = into.absoluteFilePath();
    if (offersPicture(data)) {
        const QImage image = pictureOf(data);
        if (image.isNull())
            return {Outcome::unreadable, {}, {}};
        // The picture is encoded in memory first, so an encoding failure counts as unreadable and
        // only disk trouble as notSaved.
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return {Outcome::unreadable, {}, {}};
        QSaveFile file(dir + QStringLiteral("/Pasted image.png"));
        return saved(file, png);
    }
    if (data->hasText()) {
        const QString text = data->text();
        // Another program's text that comes empty is text that did not come.
        if (text.isEmpty())
            return {ours ? Outcome::nothing : Outcome::unreadable, {}, {}};
        QSaveFile file(dir + QStringLiteral("/Pasted text.txt"));
        return saved(file, text.toUtf8());
    }
    return {};
}

} // namespace parvolan
