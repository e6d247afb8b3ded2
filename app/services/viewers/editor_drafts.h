#pragma once

#include "app/core/async/serial_queue.h"
#include "app/core/async/task.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Unsaved edits of one file kept outside the program, offered back the next time the file is
// opened in the editor.
struct EditorDraft {
    QString text;
    // The file's stamps when the editor loaded it.
    QDateTime modified;
    qint64 size = 0;

    // The file on disk is no longer the one the draft was based on.
    bool changedSince(const QDateTime& fileModified, qint64 fileSize) const {
        return modified.toMSecsSinceEpoch() != fileModified.toMSecsSinceEpoch() || size != fileSize;
    }
};

// At most one draft per file path, as one JSON file in a private folder of this user. Every
// error is quiet: a draft that cannot be written is simply not there later, and an unreadable
// one is not offered. Disk work runs in workers, one step at a time in the order asked.
class EditorDrafts {
public:
    // `folder`: where the drafts go, inside a private folder of this user; it is created 0700
    // and refused when it is a link or someone else's. The provider may throw when it has no
    // safe place. Called in a worker.
    explicit EditorDrafts(std::function<QString()> folder);

    Task<void> write(QString path, QString text, QDateTime modified, qint64 size);
    Task<std::optional<EditorDraft>> read(QString path);
    Task<void> clear(QString path);

    // The draft's file name for `path`: paths that differ only in redundant steps share it.
    static QString key(const QString& path);

    // The workers' parts, for callers already off the event loop.
    void writeNow(const QString& path, const QString& text, const QDateTime& modified, qint64 size) const;
    std::optional<EditorDraft> readNow(const QString& path) const;
    void clearNow(const QString& path) const;

private:
    std::optional<QString> fileFor(const QString& path) const;

    std::function<QString()> m_folder;
    // Writes, reads and clears of the drafts take turns, so a late write of a draft can never
    // land after the clear that followed it (a dismissed draft would come back).
    std::shared_ptr<SerialQueue> m_turns = std::make_shared<SerialQueue>();
};

} // namespace parvolan
