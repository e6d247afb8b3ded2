#pragma once

#include "host/native_registry.h"
#include "host/pasteboard.h"
#include "toolkit/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>

#include <deque>
#include <functional>
#include <memory>

class QDrag;
class QTemporaryDir;

namespace parvolan {

class FileDropTarget;

// The host end of "parvolan/files": drags the library's local files out of the main window,
// drags another device's files out as files written only when the receiver takes the drop,
// reports the file drags that reach the window (FileDropTarget), and answers the pasteboard
// methods from the desktop clipboard (Pasteboard). A drag that ends with the files moved away
// elsewhere is reported back with "dragEnded", so the library can stop showing them.
class FileDrag : public QObject, public NativeFeature {
    Q_OBJECT
public:
    // Runs a prepared drag to its end and answers what the receiver did with it. The real one
    // runs the desktop's drag, which then owns the drag and deletes it once the receiver took
    // its data; tests put theirs in place.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;
    // Whether the left mouse button is down now, so a drag can take it over.
    using ButtonCheck = std::function<bool()>;

    FileDrag(toolkit::BinaryMessenger& messenger, QWindow* window, QClipboard* clipboard);
    ~FileDrag() override;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    const toolkit::MethodChannel& channel() const { return m_channel; }
    Pasteboard& pasteboard() { return m_pasteboard; }

    // The drop target tells of a drag of this object dropped back onto the window.
    void noteDroppedHere() { m_droppedHere = true; }

    void setDragRunner(DragRunner runner) { m_runDrag = std::move(runner); }
    void setButtonCheck(ButtonCheck check) { m_leftButtonDown = std::move(check); }

    // The picture of a drag of `count` items: the first icons stacked 4 points apart.
    static QPixmap dragImage(const QStringList& paths);

    // How many drags of another device's files keep their folders: a receiver copies from
    // the folder after the drop, so it cannot go when the drag ends.
    static constexpr int kKeptPromiseFolders = 8;

private:
    // Answers the refusal and false when no drag can start now.
    bool mayDrag(const toolkit::MethodResult& result) const;
    void startDrag(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void runDrag(QStringList paths);
    void startPromiseDrag(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void runPromiseDrag(int id, QVariantList items, QString folder);
    void pointerBack();
    void answerPasteboard(const QString& method, const QVariantMap& arguments, const toolkit::MethodResult& result);
    void releasePointer();

    toolkit::MethodChannel m_channel;
    QPointer<QWindow> m_window;
    Pasteboard m_pasteboard;
    std::unique_ptr<FileDropTarget> m_dropTarget;
    QStringList m_dragged;
    bool m_droppedHere = false;
    DragRunner m_runDrag;
    ButtonCheck m_leftButtonDown;
    std::deque<std::unique_ptr<QTemporaryDir>> m_promiseFolders;
    // The channel's handler and the queued drag reach this object only through a weak link.
    std::shared_ptr<FileDrag*> m_self;
};

} // namespace parvolan
