/*
 * Connects QML to a CodeEditorSession, which loads, saves and keeps drafts for one path. A path
 * set before the component is complete is only stored; after that, each new path replaces the
 * session and starts a load. Load, save and reload run detached and report back through signals.
 * The other editing calls go straight to the current session and do nothing, or return a plain
 * fallback, when there is none.
 */
#include "app/presentation/code/code_editor_model.h"

#include "app/core/async/detached.h"
#include "app/presentation/code/code_context.h"
#include "app/services/files/code_language.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>

namespace parvolan {

CodeEditorModel::CodeEditorModel(QObject* parent) : QObject(parent) {
    if (QInputMethod* keyboard = QGuiApplication::inputMethod())
        connect(keyboard, &QInputMethod::visibleChanged, this, &CodeEditorModel::keyboardUpChanged);
}

bool CodeEditorModel::keyboardUp() const {
    const QInputMethod* keyboard = QGuiApplication::inputMethod();
    return keyboard && keyboard->isVisible();
}

void CodeEditorModel::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    if (m_complete)
        open(true);
}

QString CodeEditorModel::fileName() const {
    return QFileInfo(m_path).fileName();
}

// The flag is set even when the path is still empty, so a path that arrives later is opened by
// setPath.
void CodeEditorModel::componentComplete() {
    m_complete = true;
    if (!m_path.isEmpty())
        open(true);
}

void CodeEditorModel::open(bool offerDraft) {
    const CodeContext& context = CodeContext::current();
    // The old session goes first, so an open that fails below cannot leave edits or saves going to
    // the previous path.
    m_session.reset();
    if (!context.codeDocuments || !context.editorDrafts) {
        m_error = QStringLiteral("It could not be read. ");
        emit changed();
        return;
    }
    // The store lives as long as the program's services; the session shares it without owning.
    std::shared_ptr<CodeDocumentStore> store(context.codeDocuments, [](CodeDocumentStore*) {});
    m_session = std::make_unique<CodeEditorSession>(m_path, store, *context.editorDrafts);
    // Connected before the load starts, so no change it signals is missed.
    connect(m_session.get(), &CodeEditorSession::changed, this, &CodeEditorModel::changed);
    // The lambda captures nothing because the coroutine can outlive this call, and captures would
    // die with the closure. Parameters are kept in the coroutine's frame, and the QPointer turns
    // null if the model is destroyed during the load.
    auto run = [](QPointer<CodeEditorModel> self, Task<void> load) -> Task<void> {
        co_await std::move(load);
        if (self)
            emit self->reloaded();
    };
    startDetached(run(this, m_session->load(offerDraft)), QStringLiteral("CodeEditor"));
    emit changed();
}

void CodeEditorModel::edited(const QString& text) {
    if (m_session)
        m_session->edited(text);
}

void CodeEditorModel::save(bool force) {
    if (!m_session)
        return;
    auto run = [](QPointer<CodeEditorModel> self, Task<CodeEditorSession::SaveResult> saving) -> Task<void> {
        const CodeEditorSession::SaveResult result = co_await std::move(saving);
        // The model or its session may be gone by the time the save ends; the result is then
        // dropped.
        if (!self || !self->m_session)
            co_return;
        const QString word = result == CodeEditorSession::SaveResult::saved            ? QStringLiteral("saved")
                             : result == CodeEditorSession::SaveResult::changedOutside ? QStringLiteral("changed")
                             : result == CodeEditorSession::SaveResult::gone           ? QStringLiteral("gone")
                                                                                       : QStringLiteral("failed");
        emit self->saved(word, self->m_session->saveMessage());
    };
    startDetached(run(this, m_session->save(force)), QStringLiteral("CodeEditor"));
}

void CodeEditorModel::takeTheirs() {
    if (!m_session)
        return;
    auto run = [](QPointer<CodeEditorModel> self, Task<void> reload) -> Task<void> {
        co_await std::move(reload);
        if (self)
            emit self->reloaded();
    };
    startDetached(run(this, m_session->takeTheirs()), QStringLiteral("CodeEditor"));
}

// An empty string means there was no session or it had no draft to give back.
QString CodeEditorModel::restoreDraft() {
    return m_session ? m_session->restoreDraft().value_or(QString()) : QString();
}

void CodeEditorModel::dismissDraft() {
    if (m_session)
        m_session->dismissDraft();
}

void CodeEditorModel::hidden() {
    if (m_session)
        m_session->applicationHidden();
}

void CodeEditorModel::resumed() {
    if (m_session)
        m_session->applicationResumed();
}

void CodeEditorModel::leave() {
    if (m_session)
        m_session->leave();
}

// The map holds either text or toast, never both, so the key present tells the caller how it went.
// Without a session the language is plaintext.
QVariantMap CodeEditorModel::format(const QString& text) const {
    const QString language = m_session ? m_session->language() : QStringLiteral("plaintext");
    const CodeEditorSession::FormatOutcome outcome = CodeEditorSession::format(text, language, CodeLanguage::label(m_path));
    QVariantMap map;
    if (outcome.text)
        map.insert(QStringLiteral("text"), *outcome.text);
    else
        map.insert(QStringLiteral("toast"), outcome.toast);
    return map;
}

// Returns 0 when the entry gives no line.
int CodeEditorModel::goToLine(const QString& entry, int lineCount) const {
    return CodeEditorSession::goToLine(entry, lineCount).value_or(0);
}

} // namespace parvolan
