#pragma once

#include "app/core/async/task.h"
#include "app/presentation/code/code_document_store.h"
#include "app/services/viewers/editor_drafts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace parvolan {

// The editor's decisions for one file, apart from the view: loading, whether there are unsaved
// changes, saving through the document store with its conflict check, and the draft that keeps
// unsaved edits across an end of the program (a crash or a kill included: the draft is written
// shortly after each edit, not only when the window hides). It never writes the file without
// an explicit save.
class CodeEditorSession : public QObject {
    Q_OBJECT
public:
    // How long after the last edit the draft is written.
    struct Timing {
        int draftMs = 1000;
    };
    enum class SaveResult { saved, changedOutside, gone, failed };

    CodeEditorSession(QString path, std::shared_ptr<CodeDocumentStore> store, EditorDrafts drafts,
                      Timing timing, QObject* parent = nullptr);
    CodeEditorSession(QString path, std::shared_ptr<CodeDocumentStore> store, EditorDrafts drafts,
                      QObject* parent = nullptr)
        : CodeEditorSession(std::move(path), std::move(store), std::move(drafts), Timing{}, parent) {}
    // Clears the draft when nothing is unsaved; a draft of unsaved edits stays for next time.
    ~CodeEditorSession() override;

    // Reads the file; with `offerDraft`, a draft whose text differs from the file is offered.
    Task<void> load(bool offerDraft = true);

    const QString& path() const;
    bool loaded() const;
    bool editable() const;
    // After a failed load: the empty state's text ("It is not text: …" or "It could not be read. …").
    const QString& loadError() const;
    const CodeDocument& document() const;
    const QString& text() const;
    bool dirty() const;
    bool saving() const;
    bool savedOnce() const;
    // The draft banner's text while a draft is on offer, else empty.
    QString draftBanner() const;
    // "Python · UTF-8 · LF".
    QString details() const;
    QString language() const;
    int indentSize() const;
    bool useTabs() const;
    // The toast of the last save ("Saved", "Could not save: …").
    const QString& saveMessage() const;

    // Every change of the view's text.
    void edited(const QString& text);
    // Writes the file; a call while a save runs waits for that save and answers its result.
    Task<SaveResult> save(bool force = false);
    // Drops the edits and the draft, and reads the file again without offering a draft.
    Task<void> takeTheirs();
    // The draft's text, to put in the view as one undoable change; the banner goes. When the
    // file changed after the draft was made, the next save meets the conflict check.
    std::optional<QString> restoreDraft();
    void dismissDraft();
    void applicationHidden();
    void applicationResumed();
    // The user leaves (after saving or discarding): the draft goes.
    void leave();

    // The indent the Tab key inserts: 4 for tab-indented text or 4/8-space indents, else 2.
    static int indentOf(const QString& text);
    static bool indentsWithTabs(const QString& text);
    static bool prefersTabs(const QString& path, const QString& text);
    // A formatted text, or the toast that says why there is none.
    struct FormatOutcome {
        std::optional<QString> text;
        QString toast;
    };
    static FormatOutcome format(const QString& text, const QString& language, const QString& label);
    // The line (1-based, clamped to the document) a "Go to line" entry goes to; none when the
    // entry is not a whole number of at least 1.
    static std::optional<int> goToLine(const QString& entry, int lineCount);
    // The view's text has line feeds only: one line more than it has line feeds.
    static int lineCount(const QString& text);
    // Where line `line` (1-based, clamped to the text) starts.
    static int lineStart(const QString& text, int line);

signals:
    void changed();
    void draftWritten();
    void saveFinished();

private:
    struct State;
    static Task<void> loadWith(std::shared_ptr<State> state, bool offerDraft);
    static Task<SaveResult> saveWith(std::shared_ptr<State> state, bool force);
    void writeDraft();

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
