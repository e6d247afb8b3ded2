#pragma once

#include "app/services/assistant/ask_change.h"

#include "app/core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace parvolan {

// The confirm card of one proposed change: it asks, applies the change once when confirmed,
// shows what was done and offers undo once. Nothing on disk changes before `confirm`.
class VelkAskCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation for each proposed change")
    // "asking", "working", "done", "cancelled", "undoing" or "undone".
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(QString question READ question CONSTANT)
    Q_PROPERTY(QString verb READ verb CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(bool danger READ danger CONSTANT)
    // The sentence after the question: what was done, cancelled or undone.
    Q_PROPERTY(QString result READ result NOTIFY changed)
    Q_PROPERTY(bool warned READ warned NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
public:
    enum class Step { asking, working, done, cancelled, undoing, undone };

    // `changed` is told after the change is applied and after it is undone.
    VelkAskCard(std::shared_ptr<AskChange> change, std::function<void()> filesChanged, QObject* parent = nullptr);

    QString step() const;
    Step stepValue() const { return m_step; }
    QString question() const { return m_change->question(); }
    QString verb() const { return m_change->verb(); }
    QString cancelLabel() const;
    bool danger() const { return m_change->action() == AskAction::trash; }
    QString result() const { return m_result; }
    bool warned() const { return m_warned; }
    bool canUndo() const { return m_step == Step::done && bool(m_undo); }

    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void undo();

signals:
    void changed();

private:
    static Task<void> applying(QPointer<VelkAskCard> card, std::shared_ptr<AskChange> change,
                               std::function<void()> filesChanged);
    static Task<void> undoing(QPointer<VelkAskCard> card, std::function<Task<void>()> undo, bool roman,
                              std::function<void()> filesChanged);
    void moveTo(Step step);

    std::shared_ptr<AskChange> m_change;
    std::function<void()> m_filesChanged;
    std::function<Task<void>()> m_undo;
    Step m_step = Step::asking;
    QString m_result;
    bool m_warned = false;
};

} // namespace parvolan
