#pragma once

#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The frozen picture of the theme reveal: `capture` takes the window's current look of an
// item synchronously (before the new theme is applied); painting shows that picture everywhere
// outside an oval centred on `origin` whose radius grows with `progress` (0..1) until it
// reaches the farthest corner. `active` is false while the application is hidden or suspended.
class VelkRevealFrame : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF origin READ origin WRITE setOrigin NOTIFY originChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY hasFrameChanged)
public:
    explicit VelkRevealFrame(QQuickItem* parent = nullptr);

    QPointF origin() const { return m_origin; }
    void setOrigin(QPointF origin);
    double progress() const { return m_progress; }
    void setProgress(double progress);
    bool hasFrame() const { return !m_frame.isNull(); }
    bool isActive() const;
    QSize frameSize() const { return m_frame.size(); }

    // Freezes what `target` shows now; false when there is nothing to capture.
    Q_INVOKABLE bool capture(QQuickItem* target);
    // Drops the picture.
    Q_INVOKABLE void release();

    void paint(QPainter* painter) override;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

signals:
    void originChanged();
    void progressChanged();
    void hasFrameChanged();
    void activeChanged();

private:
    QImage m_frame;
    QPointF m_origin;
    double m_progress = 0;
};

} // namespace parvolan
