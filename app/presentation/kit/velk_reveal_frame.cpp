#include "app/presentation/kit/velk_reveal_frame.h"

#include "app/presentation/kit/kit_geometry.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace parvolan {

VelkRevealFrame::VelkRevealFrame(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    // Taps go to the new interface underneath while the oval grows.
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &VelkRevealFrame::activeChanged);
}

void VelkRevealFrame::setOrigin(QPointF origin) {
    if (m_origin == origin)
        return;
    m_origin = origin;
    emit originChanged();
    update();
}

void VelkRevealFrame::setProgress(double progress) {
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
    update();
}

bool VelkRevealFrame::isActive() const {
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
}

bool VelkRevealFrame::capture(QQuickItem* target) {
    release();
    QQuickWindow* view = target ? target->window() : nullptr;
    if (!view || !view->isExposed() || target->width() <= 0 || target->height() <= 0)
        return false;
    // Synchronous, so the picture is the old look: the theme changes right after.
    const QImage whole = view->grabWindow();
    if (whole.isNull())
        return false;
    const double scale = whole.width() / std::max(1.0, double(view->width()));
    const QRectF scene = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    QImage part = whole.copy(QRectF(scene.topLeft() * scale, scene.size() * scale).toAlignedRect());
    const double ratio = kit::captureRatio(scale, scene.size());
    if (ratio < scale)
        part = part.scaled((scene.size() * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_frame = std::move(part);
    emit hasFrameChanged();
    update();
    return true;
}

void VelkRevealFrame::release() {
    if (m_frame.isNull())
        return;
    m_frame = QImage();
    emit hasFrameChanged();
    update();
}

QSGNode* VelkRevealFrame::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) {
    // Hidden is not enough: a painted item still makes a picture of its whole size, clears it
    // and uploads it at every window's first frame. The frame holds nothing until a switch of
    // theme, so until then (and after it) it has no node at all. The window takes whatever this
    // returns in place of the last node without deleting that one, so it is deleted here, as
    // the painted item does itself when it has no size.
    if (m_frame.isNull()) {
        delete oldNode;
        return nullptr;
    }
    return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void VelkRevealFrame::paint(QPainter* painter) {
    if (m_frame.isNull())
        return;
    const QSizeF area = size();
    const double radius = kit::revealRadius(area, m_origin) * std::clamp(m_progress, 0.0, 1.0);
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(QPointF(0, 0), area));
    outside.addEllipse(m_origin, radius, radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(outside);
    painter->drawImage(QRectF(QPointF(0, 0), area), m_frame);
}

} // namespace parvolan
