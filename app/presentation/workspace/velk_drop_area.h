#pragma once

#include "app/core/async/task.h"
#include "app/platform/velk_file_drag.h"

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// A place on screen where files dragged from another application, or from this window's own
// items, can land: a file page, a subfolder tile or row, a place. It registers itself with the
// window's file drags while it is in a window, lights up while a drop would land on it, copies
// or moves the dropped files into its folder, and tells which new items it made. Where areas
// nest, the innermost one under the pointer takes the drop.
class VelkDropArea : public QQuickItem, public VelkDropZone {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool acceptsOwn READ acceptsOwn WRITE setAcceptsOwn NOTIFY acceptsOwnChanged)
    // Off while its page is behind another or its folder is not known.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Whether a drop that would move is taken; a page without a folder only takes copies.
    Q_PROPERTY(bool takesMoves READ takesMoves WRITE setTakesMoves NOTIFY activeChanged)
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)

public:
    // Copies (or moves) the items into a folder and answers the new items' paths: the
    // workspace's operation queue.
    using Lander = std::function<Task<QStringList>(QStringList paths, QString folder, bool move)>;

    explicit VelkDropArea(QQuickItem* parent = nullptr);
    ~VelkDropArea() override;

    QString folder() const override { return m_folder; }
    void setFolder(const QString& folder);
    bool acceptsOwn() const override { return m_acceptsOwn; }
    void setAcceptsOwn(bool accepts);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool takesMoves() const { return m_takesMoves; }
    void setTakesMoves(bool takes);
    bool hovering() const { return m_hovering; }

    bool takesDrops() const override;
    bool contains(QPointF point) const override;
    void setHovering(bool hovering) override;
    Task<void> onDrop(QStringList paths, bool copy) override;

    // The areas under a window point, innermost first.
    static QList<VelkDropZone*> under(QPointF point);

signals:
    void folderChanged();
    void acceptsOwnChanged();
    void activeChanged();
    void hoveringChanged();
    // The drop has landed: the items it made.
    void landed(const QStringList& created);

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    struct Alive {
        VelkDropArea* owner = nullptr;
    };
    void attach();
    void detach();

    QString m_folder;
    bool m_acceptsOwn = true;
    bool m_active = true;
    bool m_takesMoves = true;
    bool m_hovering = false;
    QPointer<VelkFileDrag> m_drag;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

} // namespace parvolan
