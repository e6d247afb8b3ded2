#include "host/file_drop_target.h"

#include "host/file_drag.h"
#include "host/pasteboard.h"
#include "host/promised_files.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace parvolan {

FileDropTarget::FileDropTarget(FileDrag& owner)
    : m_owner(owner) {}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto& enter = static_cast<QDropEvent&>(*event);
        // Another device's files dragged out of this window start over it: they are no files
        // here yet, and reading their paths would fetch every one of them before any receiver
        // took the drop, so they pass on untouched.
        m_active = !qobject_cast<const PromisedFiles*>(enter.mimeData()) &&
                   !Pasteboard::filePaths(enter.mimeData()).isEmpty();
        if (!m_active)
            return false;
        m_accepting = true;
        m_lastPoint.reset();
        return update(enter, true);
    }
    case QEvent::DragMove:
        return m_active && update(static_cast<QDropEvent&>(*event), false);
    case QEvent::DragLeave:
        if (!m_active)
            return false;
        m_active = false;
        leave();
        return true;
    case QEvent::Drop:
        if (!m_active)
            return false;
        m_active = false;
        return drop(static_cast<QDropEvent&>(*event));
    default:
        return QObject::eventFilter(watched, event);
    }
}

bool FileDropTarget::isOwn(const QDropEvent& event) const {
    return event.source() && event.source() == &m_owner;
}

bool FileDropTarget::copies(const QDropEvent& event, bool own) {
    if (!own)
        return true;
    // Alt stands for the option key; Ctrl is the copy key of this desktop's file managers.
    const bool copyKey = event.modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    return copyKey || !(event.possibleActions() & Qt::MoveAction);
}

bool FileDropTarget::accept(QDropEvent& event, bool own, bool copy) {
    // A drag from another application is only ever taken as a copy: its source must never
    // delete what it offered because this window said it moved it.
    Qt::DropAction action = Qt::IgnoreAction;
    if (own && !copy && (event.possibleActions() & Qt::MoveAction))
        action = Qt::MoveAction;
    else if (event.possibleActions() & Qt::CopyAction)
        action = Qt::CopyAction;
    if (action == Qt::IgnoreAction) {
        event.ignore();
        return true;
    }
    event.setDropAction(action);
    event.accept();
    return true;
}

bool FileDropTarget::update(QDropEvent& event, bool entering) {
    const QPointF point = event.position();
    const bool own = isOwn(event);
    const bool copy = copies(event, own);
    if (!m_lastPoint || *m_lastPoint != point) {
        m_lastPoint = point;
        QVariantMap report{{QStringLiteral("x"), point.x()},
                           {QStringLiteral("y"), point.y()},
                           {QStringLiteral("own"), own},
                           {QStringLiteral("copy"), copy}};
        if (entering)
            report.insert(QStringLiteral("paths"), Pasteboard::filePaths(event.mimeData()));
        QPointer<FileDropTarget> self(this);
        m_owner.channel().invokeMethod(QStringLiteral("dragOver"), report, [self](toolkit::MethodOutcome outcome) {
            if (!self)
                return;
            const auto* answer = std::get_if<QVariant>(&outcome);
            self->m_accepting = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
        });
    }
    // The answer to this report comes later: until then the previous one stands.
    if (!m_accepting) {
        event.ignore();
        return true;
    }
    return accept(event, own, copy);
}

bool FileDropTarget::drop(QDropEvent& event) {
    const QStringList paths = Pasteboard::filePaths(event.mimeData());
    m_lastPoint.reset();
    if (paths.isEmpty() || !m_accepting) {
        event.ignore();
        return true;
    }
    const bool own = isOwn(event);
    const bool copy = copies(event, own);
    if (own)
        m_owner.noteDroppedHere();
    const QPointF point = event.position();
    m_owner.channel().invokeMethodDetached(QStringLiteral("drop"), QVariantMap{{QStringLiteral("x"), point.x()},
                                                                               {QStringLiteral("y"), point.y()},
                                                                               {QStringLiteral("paths"), paths},
                                                                               {QStringLiteral("copy"), copy},
                                                                               {QStringLiteral("own"), own}});
    return accept(event, own, copy);
}

void FileDropTarget::leave() {
    if (!m_lastPoint)
        return;
    m_lastPoint.reset();
    m_owner.channel().invokeMethodDetached(QStringLiteral("dragExit"));
}

} // namespace parvolan
