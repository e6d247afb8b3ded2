#include "app/presentation/screen/velk_screen_picture.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/texture_registry.h"

#include <QPointer>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

namespace parvolan {

VelkScreenPicture::VelkScreenPicture(QQuickItem* parent) : VelkScreenPicture(nullptr, parent) {}

VelkScreenPicture::VelkScreenPicture(toolkit::TextureRegistry* textures, QQuickItem* parent)
    : QQuickItem(parent), m_textures(textures ? textures : PlatformChannels::textures()) {
    setFlag(ItemHasContents, true);
}

VelkScreenPicture::~VelkScreenPicture() {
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
        const std::shared_ptr<std::atomic_bool> waiting = m_waiting;
        waiting->store(false);
        const QPointer<VelkScreenPicture> self(this);
        // Told on the thread that published. One call at a time waits for the window's thread,
        // which then takes the newest picture: pictures that come faster than the window
        // draws cost it nothing more.
        m_token = m_textures->listen(m_view, [waiting, self] {
            if (!self || waiting->exchange(true))
                return;
            QMetaObject::invokeMethod(self.data(), [self, waiting] {
                waiting->store(false);
                if (self)
                    self->arrived();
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
        if (node)
            delete node->texture();
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGSimpleTextureNode;
        m_fresh = true;
    }
    if (m_fresh) {
        // The node keeps no texture of its own: the one it drew goes once the new one is in.
        QSGTexture* const drawn = node->texture();
        node->setTexture(window()->createTextureFromImage(m_picture));
        delete drawn;
        m_fresh = false;
    }
    node->setFiltering(m_smooth ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setRect(boundingRect());
    return node;
}

} // namespace parvolan
