#pragma once

#include "app/core/async/task.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvolan {

class FavoritesService;

// One change to the storage's files and how undo reverses it.
struct FileChange {
    using Pairs = QList<QPair<QString, QString>>;
    enum class Kind {
        made,    // `created` go to the Trash
        moved,   // each (from, to) of `pairs` goes back, last first
        trashed, // each (former path, path in the Trash) of `pairs` comes back
    };
    Kind kind = Kind::made;
    // What undo offers to reverse: "Rename", "Move to Trash".
    QString label;
    QStringList created;
    Pairs pairs;

    bool operator==(const FileChange&) const = default;
};

// What one undo did. Only a reversal that went through whole names what it did: the paths it
// took away and the (from, to) moves that brought items back.
struct FileUndo {
    QString label;
    bool undone = false;
    QStringList gone;
    FileChange::Pairs back;
};

// The last changes made to the files of one storage root, whoever made them (the window, the
// web server, a device, the assistant), so that one Undo reverses them newest first. Recording
// is instant; a reversal runs its disk steps in workers and never replaces an item that took a
// reversed item's place meanwhile. A change leaves the history when it is undone, whatever the
// outcome: a failed undo is not tried again.
class FileChangeHistory : public QObject {
    Q_OBJECT

public:
    static constexpr int kDepth = 30;

    // `favorites`, when given, follow the items that a reversal moves back.
    explicit FileChangeHistory(const QString& root, FavoritesService* favorites = nullptr, QObject* parent = nullptr);
    ~FileChangeHistory() override;

    const QString& root() const;
    // Keeps `change` as the newest; the oldest beyond kDepth is forgotten.
    void record(FileChange change);
    // The label of the change an undo would reverse next, "" when there is none.
    QString nextLabel() const;
    // Reverses the newest change; nothing when there is none. The caller keeps other work on
    // the same files from running meanwhile.
    Task<std::optional<FileUndo>> undoLast();
    // Reverses `change`, recorded earlier, one item at a time, newest first; an item that cannot
    // come back is passed over so the others still do. It leaves the history first, so Ctrl+Z
    // never reverses it a second time. Nothing when it is no longer held: an undo took it.
    Task<std::optional<FileUndo>> undoRecorded(FileChange change);

    struct State;

signals:
    // The changes held, and so `nextLabel`, changed.
    void changed();

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
