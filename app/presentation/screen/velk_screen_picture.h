#pragma once

#include <QImage>

#include <memory>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

namespace toolkit {
class TextureRegistry;
}

// The newest picture of one host view (another device's screen as this computer decodes it),
// drawn to fill the item. Each new picture replaces the one drawn; a late frame never queues.
class VelkScreenPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The engine's view id of the watch; -1: none (nothing is drawn).
    Q_PROPERTY(int view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool smooth READ smoothDrawing WRITE setSmoothDrawing NOTIFY smoothDrawingChanged)
    // Pictures drawn since the view was set, for the window's tests.
    Q_PROPERTY(int shown READ shown NOTIFY shownChanged)
public:
    explicit VelkScreenPicture(QQuickItem* parent = nullptr);
    // Over `textures` (null: the host's).
    VelkScreenPicture(toolkit::TextureRegistry* textures, QQuickItem* parent = nullptr);
    ~VelkScreenPicture() override;

    int view() const { return m_view; }
    void setView(int view);
    bool smoothDrawing() const { return m_smooth; }
    void setSmoothDrawing(bool on);
    int shown() const { return m_shown; }

signals:
    void viewChanged();
    void smoothDrawingChanged();
    void shownChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void listen();
    void arrived();

    toolkit::TextureRegistry* m_textures;
    int m_view = -1;
    int m_token = 0;
    bool m_smooth = true;
    int m_shown = 0;
    QImage m_picture;
    bool m_fresh = false;
    struct Inbox;
    std::shared_ptr<Inbox> m_inbox;
};

} // namespace parvolan
