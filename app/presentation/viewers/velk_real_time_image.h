#pragma once

#include "app/presentation/viewers/real_time_playback.h"

#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// An animated GIF or WebP on screen, decoded frame by frame in real time within maxWidth by
// maxHeight (never enlarged) rather than at the file's own size. It fills its box as an Image
// does (fit or crop), and shows its first frame even while not playing. `status` takes the
// values of Image.status, so a page treats it as it treats a still picture.
class VelkRealTimeImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(int maxWidth READ maxWidth WRITE setMaxWidth NOTIFY boundChanged)
    Q_PROPERTY(int maxHeight READ maxHeight WRITE setMaxHeight NOTIFY boundChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    // Image.Stretch, Image.PreserveAspectFit or Image.PreserveAspectCrop.
    Q_PROPERTY(int fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    // The size frames are decoded at.
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY statusChanged)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY statusChanged)
    // Frames shown since the file was opened (it keeps counting across loops).
    Q_PROPERTY(int shownCount READ shownCount NOTIFY frameChanged)
    // The animation has played out (its last frame stays) and its decoder is freed.
    Q_PROPERTY(bool finished READ finished NOTIFY frameChanged)
public:
    // The values of Image.status.
    enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };

    explicit VelkRealTimeImage(QQuickItem* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int value);
    int maxHeight() const { return m_maxHeight; }
    void setMaxHeight(int value);
    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    int fillMode() const { return m_fillMode; }
    void setFillMode(int mode);
    int status() const { return m_status; }
    QString errorString() const { return m_error; }
    QSize sourceSize() const { return m_playback.size(); }
    int frameCount() const { return m_playback.frameCount(); }
    int shownCount() const { return m_playback.shownCount(); }
    bool finished() const { return m_playback.finished(); }

    void componentComplete() override;

signals:
    void pathChanged();
    void boundChanged();
    void playingChanged();
    void fillModeChanged();
    void statusChanged();
    void frameChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void reload();
    void frameShown(const QImage& image);
    void failed(const QString& error);
    void setStatus(Status status, const QString& error = {});
    void listenIfShown();

    RealTimePlayback m_playback;
    QString m_path;
    int m_maxWidth = 1200;
    int m_maxHeight = 1200;
    bool m_playing = true;
    int m_fillMode = 1;
    Status m_status = Null;
    QString m_error;
    QImage m_frame;
    bool m_frameDirty = false;
};

} // namespace parvolan
