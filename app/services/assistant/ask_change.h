#pragma once

#include "app/core/async/task.h"
#include "app/services/content_search/ask_command.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/local_files_service.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What one applied change did: the sentence to show, the items that failed, and how to reverse
// it (none when nothing changed that can come back).
struct AskDone {
    QString text;
    QStringList failed;
    std::function<Task<void>()> undo;
};

// A change to files that the assistant proposes and the person confirms before anything
// happens. All file work goes through the root-confined file service, so no change reaches
// outside the storage root, and each applied change is kept in the storage's change history,
// so the window's Undo reverses it as well as the card's.
class AskChange {
public:
    struct Fields {
        AskAction action = AskAction::move;
        QStringList paths; // for restore: the own trash's item ids
        QString folder;    // where move and copy go, where a folder or a text file is made
        QString label;     // the folder's name in sentences
        QString name;      // the new name, or the name to make
        QString content;   // the text of a new text file
        QStringList names; // for restore: the items' names
        bool roman = false;
    };

    AskChange(Fields fields, LocalFilesService files, QPointer<FileChangeHistory> history);

    const Fields& fields() const;
    AskAction action() const;
    bool applied() const;

    QString question() const;
    QString verb() const;

    // Changes the items one after another; a failing item is named in the sentence and the
    // others still change. Throws std::logic_error when called a second time or for an action
    // that changes nothing.
    Task<AskDone> apply();

    // The file that a change's sentences count: 3 photos, 1 PDF, a single file's name.
    static QString what(const QStringList& paths, std::optional<int> count = std::nullopt);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
