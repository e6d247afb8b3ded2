/*
 * Gives QML one CodeEditorSession through properties and invokable methods. Getters that forward
 * to the session answer a neutral value while there is none (false, empty text, an indent of 2),
 * so bindings can be evaluated before a file is open. The document text is a method and not a
 * property: the view pulls it after `reloaded` and hands its own text back through `edited`. A
 * save is started by a call that returns nothing, and its result comes later as a signal.
 */
#pragma once

#include "app/presentation/code/code_editor_session.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The code editor page's session as QML sees it, over the services of this run.
class CodeEditorModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY pathChanged)
    Q_PROPERTY(QString language READ language NOTIFY pathChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(QString viewOnlyReason READ viewOnlyReason NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool savedOnce READ savedOnce NOTIFY changed)
    Q_PROPERTY(QString draftBanner READ draftBanner NOTIFY changed)
    Q_PROPERTY(QString details READ details NOTIFY changed)
    Q_PROPERTY(bool useTabs READ useTabs NOTIFY changed)
    Q_PROPERTY(int indentSize READ indentSize NOTIFY changed)
    // An on-screen keyboard (the input method's panel) is up.
    Q_PROPERTY(bool keyboardUp READ keyboardUp NOTIFY keyboardUpChanged)
public:
    explicit CodeEditorModel(QObject* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QString fileName() const;
    QString language() const { return m_session ? m_session->language() : QString(); }
    bool loaded() const { return m_session && m_session->loaded(); }
    bool editable() const { return m_session && m_session->editable(); }
    // The model's own error wins over the session's. Without either a session or an own error this
    // is empty, so an empty string alone does not mean that a file was loaded.
    QString loadError() const { return m_error.isEmpty() && m_session ? m_session->loadError() : m_error; }
    // Also empty while there is no session, so read it together with `loaded`; `editable` already
    // combines the two.
    QString viewOnlyReason() const { return m_session ? m_session->document().viewOnlyReason : QString(); }
    bool dirty() const { return m_session && m_session->dirty(); }
    bool saving() const { return m_session && m_session->saving(); }
    bool savedOnce() const { return m_session && m_session->savedOnce(); }
    QString draftBanner() const { return m_session ? m_session->draftBanner() : QString(); }
    QString details() const { return m_session ? m_session->details() : QString(); }
    bool useTabs() const { return m_session && m_session->useTabs(); }
    int indentSize() const { return m_session ? m_session->indentSize() : 2; }
    bool keyboardUp() const;

    // The QML parser interface requires this override; there is nothing to prepare before the
    // properties are set.
    void classBegin() override {}
    void componentComplete() override;

    // The text the view shows after a load.
    Q_INVOKABLE QString text() const { return m_session ? m_session->text() : QString(); }
    Q_INVOKABLE void edited(const QString& text);
    // Ends in `saved(result, message)`: result "saved", "changed", "gone" or "failed".
    Q_INVOKABLE void save(bool force);
    Q_INVOKABLE void takeTheirs();
    Q_INVOKABLE QString restoreDraft();
    Q_INVOKABLE void dismissDraft();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void resumed();
    Q_INVOKABLE void leave();
    // {text} when the format changed something, else {toast}.
    Q_INVOKABLE QVariantMap format(const QString& text) const;
    // The line to go to, 0 when the entry is not valid.
    Q_INVOKABLE int goToLine(const QString& entry, int lineCount) const;
    // This and lineStart work on the text they are given and need no session, so they also answer
    // before a load.
    Q_INVOKABLE int lineCount(const QString& text) const { return CodeEditorSession::lineCount(text); }
    Q_INVOKABLE int lineStart(const QString& text, int line) const { return CodeEditorSession::lineStart(text, line); }

signals:
    void pathChanged();
    void keyboardUpChanged();
    // The load, save, draft and indent properties share this signal, so one emission re-evaluates
    // the bindings on each of them.
    void changed();
    // After a load: the view takes text().
    void reloaded();
    void saved(const QString& result, const QString& message);

private:
    void open(bool offerDraft);

    QString m_path;
    QString m_error;
    bool m_complete = false;
    // May be null, so check it before use. Destroying the session does not stop a load or save
    // under way, which holds the session's shared state.
    std::unique_ptr<CodeEditorSession> m_session;
};

} // namespace parvolan
