/*
 * Runs the life of one edited file: load, edits, drafts and saves, with its data in a State shared
 * between the session and its coroutines. Loading and saving are static and take that State by
 * value, so they can finish after the page has closed; signals then go nowhere, because `owner` is
 * null. An edit updates `text`, and comparing it with `savedText` gives `dirty`, which decides
 * whether drafts are written and whether they may be cleared. The static helpers at the end work
 * on plain text and touch no session.
 */
#include "app/presentation/code/code_editor_session.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/code_language.h"
#include "app/services/viewers/code_format.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>

namespace parvolan {

namespace {

constexpr int kIndentSampleLines = 400;

// A standard JSON check that also takes a lone value (Qt's parser wants an object or an array).
bool parsesAsJson(const QString& text) {
    QJsonParseError error{};
    // The brackets turn a lone value into an array: 42 is parsed as [42]. Blank text would become
    // a valid empty array, which is why the return below also asks for text that is not blank.
    QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("\n]")).toUtf8(), &error);
    return error.error == QJsonParseError::NoError && !text.trimmed().isEmpty();
}

} // namespace

// What the session's coroutines hold instead of the session: it outlives a closed page, and
// `owner` tells whether anyone still listens.
struct CodeEditorSession::State {
    State(QString path, std::shared_ptr<CodeDocumentStore> store, EditorDrafts drafts, Timing timing)
        : path(std::move(path)), store(std::move(store)), drafts(std::move(drafts)), timing(timing) {}

    QPointer<CodeEditorSession> owner;
    QString path;
    std::shared_ptr<CodeDocumentStore> store;
    EditorDrafts drafts;
    Timing timing;
    QString language;

    bool loaded = false;
    QString loadError;
    CodeDocument document;
    QString text;
    // The text as last read from or written to the file. The dirty flag and the indent settings
    // are measured against it, so typing does not change the indent settings until a save.
    QString savedText;
    bool dirty = false;
    bool saving = false;
    bool savedOnce = false;
    // Holds a draft only while it is on offer; restoring, dismissing or saving empties it.
    std::optional<EditorDraft> draft;
    QString saveMessage;
    // Kept so that a caller who joined a running save can read its result.
    std::optional<SaveResult> lastSave;

    // Does nothing once the owner is gone, so a coroutine can call it after any wait.
    void notify() const {
        if (owner)
            emit owner->changed();
    }
    bool editable() const { return loaded && document.viewOnlyReason.isEmpty(); }
};

CodeEditorSession::CodeEditorSession(QString path, std::shared_ptr<CodeDocumentStore> store, EditorDrafts drafts,
                                     Timing timing, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>(std::move(path), std::move(store), std::move(drafts), timing)) {
    m_state->owner = this;
    // The language follows from the path alone and stays fixed for the session; a path that is not
    // recognised counts as plain text.
    m_state->language = CodeLanguage::of(m_state->path).value_or(QStringLiteral("plaintext"));
}

CodeEditorSession::~CodeEditorSession() {
    // Cleared first, so that a coroutine still running sends no signal to a session that is being
    // destroyed.
    m_state->owner = nullptr;
    // After a failed load `loaded` is false and the stored draft is left alone. The clearing runs
    // detached, since a destructor cannot wait for it.
    if (m_state->loaded && !m_state->dirty)
        startDetached(m_state->drafts.clear(m_state->path), QStringLiteral("CodeEditor"));
}

const QString& CodeEditorSession::path() const { return m_state->path; }
bool CodeEditorSession::loaded() const { return m_state->loaded; }
bool CodeEditorSession::editable() const { return m_state->editable(); }
const QString& CodeEditorSession::loadError() const { return m_state->loadError; }
const CodeDocument& CodeEditorSession::document() const { return m_state->document; }
const QString& CodeEditorSession::text() const { return m_state->text; }
bool CodeEditorSession::dirty() const { return m_state->dirty; }
bool CodeEditorSession::saving() const { return m_state->saving; }
bool CodeEditorSession::savedOnce() const { return m_state->savedOnce; }
const QString& CodeEditorSession::saveMessage() const { return m_state->saveMessage; }
QString CodeEditorSession::language() const { return m_state->language; }
int CodeEditorSession::indentSize() const { return indentOf(m_state->savedText); }
bool CodeEditorSession::useTabs() const { return prefersTabs(m_state->path, m_state->savedText); }

QString CodeEditorSession::draftBanner() const {
    const std::optional<EditorDraft>& draft = m_state->draft;
    if (!draft)
        return {};
    const CodeDocumentStamp& stamp = m_state->document.stamp;
    // The wording depends on the stamp of the document loaded now, compared with the modification
    // time and size stored in the draft.
    return draft->changedSince(stamp.modified, stamp.size) ? QStringLiteral("Unsaved changes from before the file changed")
                                                           : QStringLiteral("Unsaved changes from last time");
}

QString CodeEditorSession::details() const {
    return QStringList{CodeLanguage::label(m_state->path), m_state->document.encoding, m_state->document.lineEnding}.join(
        QStringLiteral(" · "));
}

Task<void> CodeEditorSession::load(bool offerDraft) {
    return loadWith(m_state, offerDraft);
}

Task<void> CodeEditorSession::loadWith(std::shared_ptr<State> state, bool offerDraft) {
    // The document stays local until every wait is over. The state is then replaced in one go, so
    // nobody sees the new text beside the old draft or dirty flag. A failed read leaves the old
    // document and text in place, and `loaded` set to false makes them uneditable.
    CodeDocument document;
    try {
        document = co_await state->store->load(state->path);
    } catch (const CodeDocumentError& error) {
        state->loaded = false;
        state->loadError = error.reason() == CodeDocumentError::Reason::binary
                               ? QStringLiteral("It is not text: there is nothing here to edit.")
                               : QStringLiteral("It could not be read. ") + error.message();
        state->notify();
        co_return;
    } catch (const std::exception& error) {
        state->loaded = false;
        state->loadError = QStringLiteral("It could not be read. ") + QString::fromUtf8(error.what());
        state->notify();
        co_return;
    }
    std::optional<EditorDraft> draft;
    // A view-only document could not take the draft's text, so none is looked up for it.
    if (offerDraft && document.viewOnlyReason.isEmpty()) {
        draft = co_await state->drafts.read(state->path);
        // A draft equal to the file holds nothing to restore, so no banner is shown for it.
        if (draft && draft->text == document.text)
            draft.reset();
    }
    state->loaded = true;
    state->loadError.clear();
    state->document = std::move(document);
    state->text = state->document.text;
    state->savedText = state->document.text;
    state->dirty = false;
    state->draft = std::move(draft);
    state->notify();
}

void CodeEditorSession::edited(const QString& text) {
    State& s = *m_state;
    // The view reporting the text it was just given is not an edit.
    if (!s.loaded || text == s.text)
        return;
    // A view-only document cannot change, not even by a paste: the view is put back.
    if (!s.editable()) {
        s.notify();
        return;
    }
    s.text = text;
    // Compared with the saved text, not merely set: typing a letter and removing it again makes
    // the document clean. Listeners hear only when the flag flips, not on each key.
    const bool dirty = text != s.savedText;
    if (dirty != s.dirty) {
        s.dirty = dirty;
        s.notify();
    }
    // A draft shortly after the edits stop: the program can end at any moment without asking.
    if (s.dirty) {
        // Each edit starts its own timer, and a timer writes only if the text is still the one it
        // was started for. With the default 1000 ms, edits at 0 and 400 ms give a timer at 1000
        // that finds newer text and does nothing, and one at 1400 that writes. With `this` as
        // context, a destroyed session's timers do not fire.
        QTimer::singleShot(s.timing.draftMs, this, [this, stamp = text] {
            if (m_state->text == stamp && m_state->dirty)
                writeDraft();
        });
    }
}

void CodeEditorSession::writeDraft() {
    State& s = *m_state;
    if (!s.loaded || !s.dirty)
        return;
    // State and text are parameters and not captures: parameters are copied into the coroutine's
    // frame, while captures would die with the lambda when writeDraft returns. The file's stamp is
    // stored with the text, so a later session can tell whether the file changed in between.
    auto write = [](std::shared_ptr<State> state, QString text) -> Task<void> {
        co_await state->drafts.write(state->path, text, state->document.stamp.modified, state->document.stamp.size);
        if (state->owner)
            emit state->owner->draftWritten();
    };
    startDetached(write(m_state, s.text), QStringLiteral("CodeEditor"));
}

Task<CodeEditorSession::SaveResult> CodeEditorSession::save(bool force) {
    return saveWith(m_state, force);
}

Task<CodeEditorSession::SaveResult> CodeEditorSession::saveWith(std::shared_ptr<State> state, bool force) {
    if (state->saving) {
        // Join the running save.
        if (state->owner) {
            // The joined call uses neither its own `force` nor any text typed since the running
            // save began; such text stays dirty and needs another save.
            auto finished = qCoro(state->owner.data(), &CodeEditorSession::saveFinished);
            co_await std::move(finished);
        }
        co_return state->lastSave.value_or(SaveResult::failed);
    }
    state->saving = true;
    state->notify();
    // A snapshot, because the user can go on typing while the file is written.
    const QString text = state->text;
    CodeDocument document = state->document;
    SaveResult result = SaveResult::failed;
    try {
        CodeDocument saved = co_await state->store->save(state->path, text, document, force);
        // The saved document replaces the loaded one, so the view-only reason found at load is
        // carried over.
        saved.viewOnlyReason = state->document.viewOnlyReason;
        state->document = std::move(saved);
        state->savedText = text;
        // If "ab" was written while the user typed on to "abc", the saved text is "ab" and the
        // document remains dirty.
        state->dirty = state->text != text;
        state->savedOnce = true;
        state->draft.reset();
        state->saveMessage = QStringLiteral("Saved");
        result = SaveResult::saved;
        // The stored draft goes only after the file has been written, so a failed save leaves it
        // in place.
        co_await state->drafts.clear(state->path);
    } catch (const CodeDocumentConflict& conflict) {
        // A conflict that carries a current document means the file is there with other content;
        // without one the file is gone. The result tells the caller which, so there is no message.
        result = conflict.current() ? SaveResult::changedOutside : SaveResult::gone;
        state->saveMessage.clear();
    } catch (const FileSystemException& error) {
        state->saveMessage = error.osError() == ENOSPC ? QStringLiteral("Not enough space to save")
                                                       : QStringLiteral("Could not save: ") + error.message();
    } catch (const std::exception& error) {
        state->saveMessage = QStringLiteral("Could not save: ") + QString::fromUtf8(error.what());
    }
    // The flag and the result are set before the signals: a joined caller wakes on saveFinished
    // and reads `lastSave` at once.
    state->saving = false;
    state->lastSave = result;
    state->notify();
    if (state->owner)
        emit state->owner->saveFinished();
    co_return result;
}

Task<void> CodeEditorSession::takeTheirs() {
    co_await m_state->drafts.clear(m_state->path);
    co_await loadWith(m_state, false);
}

std::optional<QString> CodeEditorSession::restoreDraft() {
    State& s = *m_state;
    if (!s.draft)
        return std::nullopt;
    // Taken out before edited() runs, so a change signalled from there already shows no banner.
    const EditorDraft draft = *std::exchange(s.draft, std::nullopt);
    // The draft was made over the file as it was then: the save checks against those stamps,
    // so a file changed since makes the user choose instead of being overwritten.
    if (draft.changedSince(s.document.stamp.modified, s.document.stamp.size))
        s.document.stamp = {draft.modified, draft.size};
    edited(draft.text);
    // edited() signals only when the dirty flag flips; this makes the banner go even when the
    // document was dirty already.
    s.notify();
    return draft.text;
}

void CodeEditorSession::dismissDraft() {
    if (!m_state->draft)
        return;
    m_state->draft.reset();
    startDetached(m_state->drafts.clear(m_state->path), QStringLiteral("CodeEditor"));
    m_state->notify();
}

void CodeEditorSession::applicationHidden() {
    writeDraft();
}

void CodeEditorSession::applicationResumed() {
    // Unsaved edits keep their draft here, since the program can still end before they are saved.
    if (m_state->loaded && !m_state->dirty)
        startDetached(m_state->drafts.clear(m_state->path), QStringLiteral("CodeEditor"));
}

void CodeEditorSession::leave() {
    // With the flag down, a draft timer still pending or a later hide writes nothing, so the
    // cleared draft does not come back.
    m_state->dirty = false;
    startDetached(m_state->drafts.clear(m_state->path), QStringLiteral("CodeEditor"));
}

int CodeEditorSession::indentOf(const QString& text) {
    int smallest = 0;
    int seen = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (++seen > kIndentSampleLines)
            break;
        if (line.trimmed().isEmpty())
            continue;
        // A tab-indented line settles it at 4, unless an indent of one or two spaces ended the
        // scan earlier.
        if (line.startsWith(QLatin1Char('\t')))
            return 4;
        int count = 0;
        while (count < line.size() && line.at(count).isSpace())
            ++count;
        if (count > 0 && (smallest == 0 || count < smallest))
            smallest = count;
        // The smallest indent can only shrink from here, and anything of 2 or less gives 2, so
        // further lines cannot change the answer.
        if (smallest > 0 && smallest <= 2)
            break;
    }
    // Indents of 4, 8 and 12 have 4 as their smallest and give 4; a smallest indent of 3 gives 2.
    return smallest == 4 || smallest == 8 ? 4 : 2;
}

bool CodeEditorSession::indentsWithTabs(const QString& text) {
    int tabs = 0;
    int spaces = 0;
    int seen = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (++seen > kIndentSampleLines)
            break;
        if (line.startsWith(QLatin1Char('\t')))
            ++tabs;
        else if (line.startsWith(QLatin1Char(' ')) && !line.trimmed().isEmpty())
            ++spaces;
    }
    // A tie counts as spaces, and so does a text without indents.
    return tabs > spaces;
}

bool CodeEditorSession::prefersTabs(const QString& path, const QString& text) {
    const QString name = QFileInfo(path).fileName().toLower();
    // The file name can decide for tabs even when the text is indented with spaces or empty: make
    // recipes need tabs, Go code is formatted with them, and they separate the columns of a .tsv
    // file.
    return indentsWithTabs(text) || name == QLatin1String("makefile") || name.endsWith(QLatin1String(".mk"))
        || name.endsWith(QLatin1String(".go")) || name.endsWith(QLatin1String(".tsv"));
}

CodeEditorSession::FormatOutcome CodeEditorSession::format(const QString& text, const QString& language,
                                                           const QString& label) {
    static const QStringList formattable{QStringLiteral("json"), QStringLiteral("html"), QStringLiteral("xml"),
                                         QStringLiteral("css"), QStringLiteral("scss"), QStringLiteral("less"),
                                         QStringLiteral("javascript"), QStringLiteral("typescript")};
    const std::optional<QString> out = CodeFormat::format(text, language);
    // Changed output is returned whatever the language; the list above only chooses between the
    // toasts that follow.
    if (out && *out != text)
        return {out, {}};
    // Asked before "Already tidy", so that unchanged output for a language not listed is not
    // reported as tidy.
    if (!formattable.contains(language))
        return {std::nullopt, QStringLiteral("No formatter for ") + label + QStringLiteral(" yet")};
    if (out)
        return {std::nullopt, QStringLiteral("Already tidy")};
    if (language == QLatin1String("json") && !parsesAsJson(text))
        return {std::nullopt, QStringLiteral("This JSON has a mistake: it cannot be formatted")};
    return {std::nullopt, QStringLiteral("Can't format this safely")};
}

std::optional<int> CodeEditorSession::goToLine(const QString& entry, int lineCount) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(entry).hasMatch())
        return std::nullopt;
    bool ok = false;
    qlonglong line = entry.toLongLong(&ok);
    // A number too long to read still means "past the end".
    if (!ok)
        line = std::numeric_limits<qlonglong>::max();
    if (line < 1)
        return std::nullopt;
    // With 40 lines, "99" goes to 40 and "7" to 7, while "0" was turned away above. A line count
    // below 1 is treated as 1.
    return int(std::min<qlonglong>(line, std::max(1, lineCount)));
}

int CodeEditorSession::lineCount(const QString& text) {
    return int(text.count(QLatin1Char('\n'))) + 1;
}

int CodeEditorSession::lineStart(const QString& text, int line) {
    qsizetype at = 0;
    for (int current = 1; current < line; ++current) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
        if (feed < 0)
            break;
        at = feed + 1;
    }
    return int(at);
}

} // namespace parvolan
