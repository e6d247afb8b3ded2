#pragma once

#include "app/core/async/task.h"
#include "toolkit/method_channel.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QStringList>

#include <functional>

namespace parvolan {

// A place in the interface where dropped files go: a folder's page, a sidebar row. The view
// that shows it implements this and registers it while it listens.
class VelkDropZone {
public:
    virtual ~VelkDropZone() = default;
    // The folder the drop goes into.
    virtual QString folder() const = 0;
    // Whether drags that started in this application may drop here.
    virtual bool acceptsOwn() const = 0;
    // Shown, its page in front and its route the current one.
    virtual bool takesDrops() const = 0;
    // Whether the point (logical pixels of the window's view) lies on it.
    virtual bool contains(QPointF point) const = 0;
    // Highlights the zone while a drop would land on it.
    virtual void setHovering(bool hovering) = 0;
    // Copies or moves the dropped files in.
    virtual Task<void> onDrop(QStringList paths, bool copy) = 0;
};

// One item of a drag of files that exist only on another device.
struct VelkPromisedItem {
    QString name;
    bool isDirectory = false;
};

// The interface's side of the host's file drags on "parvolan/files": starts drags of local
// files and of another device's files (written when the user drops them), finds the drop zone
// under a drag the host reports, highlights it and hands it the dropped files, and tells the
// workspace which of its files a drag moved away.
class VelkFileDrag : public QObject {
    Q_OBJECT
public:
    // Writes promised item `index` at `path`; fails when it cannot.
    using Writer = std::function<Task<void>(int index, QString path)>;
    // The zones under a point, front-most first.
    using HitTest = std::function<QList<VelkDropZone*>(QPointF point)>;

    static constexpr int kMaxPromises = 8;

    explicit VelkFileDrag(QObject* parent = nullptr);
    // Stops answering the host's drag calls.
    ~VelkFileDrag() override;

    // Nothing is sent for an empty list; the host's refusals are dropped.
    Task<void> start(QStringList paths);
    // Gives the drag the next promise id and keeps its writer among the newest eight.
    Task<void> startPromised(QList<VelkPromisedItem> items, Writer writer);

    void registerZone(VelkDropZone* zone);
    void unregisterZone(VelkDropZone* zone);
    // The view's own hit test; without one, zones are tried from the last registered.
    void setHitTest(HitTest hitTest);

    // The ones of `paths` that may go into `folder`: never a folder into itself or below
    // itself, and never a move to where the file already is.
    static QStringList keep(const QStringList& paths, const QString& folder, bool copy);
    // A promised name that can only name an entry inside the folder it is written to.
    static QString safeName(const QString& name);

    bool hasWriter(int id) const { return m_promises.contains(id); }

signals:
    // Files dragged out of the window that the receiving side moved or deleted.
    void movedAway(QStringList paths);

private:
    void listen();
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);
    VelkDropZone* zoneAt(QPointF point, const QStringList& paths, bool copy, bool own) const;
    void hover(VelkDropZone* zone);
    void answerDrop(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void answerWrite(const QVariantMap& arguments, const toolkit::MethodResult& result);

    QList<VelkDropZone*> m_zones;
    VelkDropZone* m_hovered = nullptr;
    QStringList m_dragging;
    bool m_own = false;
    bool m_copy = false;
    QMap<int, Writer> m_promises;
    int m_promiseCounter = 0;
    bool m_listening = false;
    HitTest m_hitTest;
};

} // namespace parvolan
