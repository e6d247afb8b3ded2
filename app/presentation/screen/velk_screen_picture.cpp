#include "app/presentation/screen/velk_screen_picture.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/texture_registry.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>

#include <mutex>

namespace parvolan {

// What a publishing thread may reach of the item. A listener copied out of the registry can still
// run after the item left it, on another thread, while the item is being destroyed: the item is
// taken out under the lock as its destruction begins, and a call is posted to it only under that
// same lock, so nothing is ever posted to an item on its way out (the calls already posted go with
// it). A plain watch of the object from the other thread would not do: it still names the item
// until its last base's destructor has run.
struct VelkScreenPicture::Inbox {
    std::mutex lock;
    VelkScreenPicture* item = nullptr;
    // A call to take the newest picture is on its way to the window's thread.
    bool waiting = false;
};

VelkScreenPicture::VelkScreenPicture(QQuickItem* parent) : VelkScreenPicture(nullptr, parent) {}

VelkScreenPicture::VelkScreenPicture(toolkit::TextureRegistry* textures, QQuickItem* parent)
    : QQuickItem(parent), m_textures(textures ? textures : PlatformChannels::textures()),
      m_inbox(std::make_shared<Inbox>()) {
    m_inbox->item = this;
    setFlag(ItemHasContents, true);
}

VelkScreenPicture::~VelkScreenPicture() {
    {
        const std::lock_guard held(m_inbox->lock);
        m_inbox->item = nullptr;
    }
    if (m_textures && m_token)
        m_textures->unlisten(m_token);
}

void VelkScreenPicture::setView(int view) {
    if (view == m_view)
        return;
    m_view = view;
    listen();
    emit viewChanged();
}

void VelkScreenPicture::setSmoothDrawing(bool on) {
    if (on == m_smooth)
        return;
    m_smooth = on;
    update();
    emit smoothDrawingChanged();
}

void VelkScreenPicture::listen() {
    if (!m_textures)
        return;
    if (m_token)
        m_textures->unlisten(std::exchange(m_token, 0));
    m_picture = QImage();
    m_fresh = true;
    if (m_view >= 0) {
        {
            const std::lock_guard held(m_inbox->lock);
            m_inbox->waiting = false;
        }
        // Told on the thread that published. One call at a time waits for the window's thread,
        // which then takes the newest picture: pictures that come faster than the window
        // draws cost it nothing more.
        m_token = m_textures->listen(m_view, [inbox = m_inbox] {
            const std::lock_guard held(inbox->lock);
            if (!inbox->item || std::exchange(inbox->waiting, true))
                return;
            QMetaObject::invokeMethod(inbox->item, [inbox] {
                VelkScreenPicture* item = nullptr;
                {
                    const std::lock_guard held(inbox->lock);
                    inbox->waiting = false;
                    item = inbox->item;
                }
                if (item)
                    item->arrived();
            }, Qt::QueuedConnection);
        });
        m_picture = m_textures->latest(m_view);
    }
    update();
}

void VelkScreenPicture::arrived() {
    if (!m_textures || m_view < 0)
        return;
    m_picture = m_textures->latest(m_view);
    m_fresh = true;
    ++m_shown;
    emit shownChanged();
    update();
}

QSGNode* VelkScreenPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGSimpleTextureNode*>(old);
    if (m_picture.isNull() || width() <= 0 || height() <= 0 || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGSimpleTextureNode;
        // The texture lives and dies with the node: the scene graph drops nodes by itself (the
        // item leaving its window, the window's graph going), and a texture held apart from the
        // node would outlive it there. A new texture set in replaces the one drawn, which goes.
        node->setOwnsTexture(true);
        m_fresh = true;
    }
    if (m_fresh) {
        node->setTexture(window()->createTextureFromImage(m_picture));
        m_fresh = false;
    }
    node->setFiltering(m_smooth ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setRect(boundingRect());
    return node;
}

} // namespace parvolan
