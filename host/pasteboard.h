#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QClipboard;
class QMimeData;

namespace parvolan {

// The desktop clipboard as the library's "parvolan/files" pasteboard methods see it: files go
// on it as file URLs (text/uri-list, plus the copied-files list GNOME's file manager pastes
// from), text as plain text. The clipboard keeps no count of its changes here, so this object
// counts every change it hears about, its own writes included.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    // The copied-files type of GNOME's file manager: "copy", then one file URL a line.
    static constexpr const char* kCopiedFilesType = "x-special/gnome-copied-files";

    explicit Pasteboard(QClipboard* clipboard);

    // The clipboard's change count: how many changes this object has heard of since it was made.
    qint64 changeCount() const { return m_changeCount; }

    // Puts the existing ones of `paths` on the clipboard. When none exists the clipboard is left
    // alone; when the clipboard did not take them it stays replaced.
    enum class WriteOutcome { Written, NoFiles, Refused };
    WriteOutcome writeFiles(const QStringList& paths);

    // The local file paths on the clipboard, in its order; empty when it holds none.
    QStringList readFiles() const;

    // Replaces the clipboard's content with `text`; answers the change count after that.
    qint64 holdText(const QString& text);

    // How writing the clipboard's content as files went. `unreadable`: the clipboard offers a
    // picture or text whose data did not come (its owner quit or did not answer), which is not
    // the same as an empty clipboard; `notSaved`: the folder did not take the file (`reason`).
    struct Written {
        enum class Outcome { files, nothing, unreadable, notSaved };
        Outcome outcome = Outcome::nothing;
        QStringList files;
        QString reason;
    };
    // What the clipboard holds that is not files, written into the existing folder `folder`: a
    // picture as "Pasted image.png", else text as "Pasted text.txt". Nothing when it holds files,
    // neither, or the folder is not there.
    Written copyInto(const QString& folder) const;
    // The same for the clipboard's `data`; `ours` when this program put it there (an empty text
    // of our own is empty, not unread).
    static Written writeContent(const QMimeData* data, const QString& folder, bool ours = false);

    // The local file paths that `data` carries: its file URLs, else its copied-files list.
    static QStringList filePaths(const QMimeData* data);
    // Data that offers `paths` as file URLs; with `copied`, also as a copied-files list.
    static std::unique_ptr<QMimeData> fileData(const QStringList& paths, bool copied);
    // The ones of `paths` that exist as files or folders, in their order.
    static QStringList existing(const QStringList& paths);

private:
    QClipboard* m_clipboard;
    qint64 m_changeCount = 0;
};

} // namespace parvolan
