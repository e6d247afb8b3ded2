/*
 * Shows the frames that RealTimePlayback hands over as one textured node in Qt Quick's scene
 * graph. A change of path or bounds goes through reload(), which restarts the playback; frames
 * come back by signal to frameShown(), which keeps the image, marks it dirty and asks for a
 * repaint. updatePaintNode() then uploads the kept image and works out which part of it goes where
 * in the box. The playback is told to listen only while the item is both playing and visible.
 */
#include "app/presentation/viewers/velk_real_time_image.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace parvolan {

VelkRealTimeImage::VelkRealTimeImage(QQuickItem* parent)
    : QQuickItem(parent) {
    // Without this flag the scene graph does not call updatePaintNode() and nothing is drawn.
    setFlag(ItemHasContents, true);
    connect(&m_playback, &RealTimePlayback::shown, this, &VelkRealTimeImage::frameShown);
    connect(&m_playback, &RealTimePlayback::failed, this, &VelkRealTimeImage::failed);
}

void VelkRealTimeImage::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    reload();
}

void VelkRealTimeImage::setMaxWidth(int value) {
    if (m_maxWidth == value)
        return;
    m_maxWidth = value;
    emit boundChanged();
    reload();
}

void VelkRealTimeImage::setMaxHeight(int value) {
    if (m_maxHeight == value)
        return;
    m_maxHeight = value;
    emit boundChanged();
    reload();
}

void VelkRealTimeImage::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit playingChanged();
    listenIfShown();
}

void VelkRealTimeImage::setFillMode(int mode) {
    if (m_fillMode == mode)
        return;
    m_fillMode = mode;
    emit fillModeChanged();
    // The fill mode changes just the rectangles, so a repaint is enough and the decoder keeps
    // running.
    update();
}

void VelkRealTimeImage::componentComplete() {
    QQuickItem::componentComplete();
    reload();
}

void VelkRealTimeImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged)
        listenIfShown();
}

void VelkRealTimeImage::listenIfShown() { m_playback.setListening(m_playing && isVisible()); }

void VelkRealTimeImage::reload() {
    // While QML is still creating the item, each bound property would start its own load;
    // componentComplete() does a single one when they are all set.
    if (!isComponentComplete())
        return;
    // The picture on screen stays until the new decoder's first frame replaces it.
    m_playback.load(m_path, m_maxWidth, m_maxHeight);
    // With a frame still on screen the status stays Ready through a change of file. After a
    // failure the frame is gone, so the next load shows as Loading.
    setStatus(m_path.isEmpty() ? Null : (m_frame.isNull() ? Loading : Ready));
    listenIfShown();
}

void VelkRealTimeImage::frameShown(const QImage& image) {
    // The implicit size is set again only for a first frame or one of another size, so an ordinary
    // frame causes no new layout.
    const bool first = m_frame.isNull() || m_frame.size() != image.size();
    m_frame = image;
    m_frameDirty = true;
    if (first) {
        setImplicitSize(image.width(), image.height());
    }
    if (m_status != Ready)
        setStatus(Ready);
    emit frameChanged();
    update();
}

void VelkRealTimeImage::failed(const QString& error) {
    // Dropping the frame makes the next paint delete the node, so no old picture stays behind the
    // error.
    m_frame = {};
    m_frameDirty = true;
    setStatus(Error, error);
    emit frameChanged();
    update();
}

void VelkRealTimeImage::setStatus(Status status, const QString& error) {
    if (m_status == status && m_error == error)
        return;
    m_status = status;
    m_error = error;
    emit statusChanged();
}

QSGNode* VelkRealTimeImage::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(oldNode);
    if (m_frame.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        // A new node has no texture yet, even when the current frame was already uploaded to an
        // earlier node.
        m_frameDirty = true;
    }
    if (m_frameDirty) {
        // Each frame is its own small texture; the node frees the previous one.
        node->setTexture(window()->createTextureFromImage(m_frame));
        m_frameDirty = false;
    }
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    const QSizeF box = size();
    const QSizeF picture = m_frame.size();
    QRectF target(QPointF(0, 0), box);
    QRectF source(QPointF(0, 0), picture);
    if (m_fillMode == 1) {
        // Fit: the whole picture, centred, with bars where the shapes differ.
        const QSizeF fitted = picture.scaled(box, Qt::KeepAspectRatio);
        // A 400x200 picture in a 300x300 box is fitted to 300x150 and placed at (0, 75).
        target = QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
    } else if (m_fillMode == 2) {
        // Crop: the box filled, the picture's centre kept.
        const QSizeF shown = box.scaled(picture, Qt::KeepAspectRatio);
        // Here the box is scaled into the picture: for a 300x300 box and a 400x200 picture, the
        // 200x200 square starting at x = 100 is shown.
        source = QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
    }
    node->setRect(target);
    node->setSourceRect(source);
    return node;
}

} // namespace parvolan
