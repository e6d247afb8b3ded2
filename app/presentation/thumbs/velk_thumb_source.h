#pragma once

#include "app/core/async/task.h"
#include "app/presentation/thumbs/velk_thumbs.h"
#include "app/services/files/thumbnail_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {



// Which picture one thumbnail shows, and when: a thumbnail the service made, or for a picture
// without one the picture itself, decoded small. It asks the service only when nothing is kept,
// cancels what it asked when its file changes or it goes away, and when it comes back into
// view it waits for its turn in the restore queue before its picture decodes again.
class VelkThumbSource : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(parvolan::VelkThumbs* hub READ hub WRITE setHub NOTIFY hubChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // "image", "video", "audio", "pdf" or "apk".
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    // A date, milliseconds since the epoch, or nothing.
    Q_PROPERTY(QVariant modified READ modified WRITE setModified NOTIFY modifiedChanged)
    Q_PROPERTY(int px READ px WRITE setPx NOTIFY pxChanged)
    // Whether the thumbnail is on screen now (its page shown).
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // The image source to show; "" while the placeholder shows.
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    // The source arrived after the first look: it fades in.
    Q_PROPERTY(bool fresh READ fresh NOTIFY sourceChanged)
public:
    explicit VelkThumbSource(QObject* parent = nullptr);
    ~VelkThumbSource() override;

    VelkThumbs* hub() const { return m_hub; }
    void setHub(VelkThumbs* hub);
    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    const QString& kind() const { return m_kind; }
    void setKind(const QString& kind);
    QVariant modified() const { return m_modified; }
    void setModified(const QVariant& modified);
    int px() const { return m_px; }
    void setPx(int px);
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    QString source() const;
    bool fresh() const { return m_fresh; }

    void classBegin() override {}
    // Looks for the picture once every property is set, not after each.
    void componentComplete() override;

    // The modification time as the service keys it: 0 for none.
    static qint64 millisOf(const QVariant& modified);

    // The shown image could not be decoded. A damaged thumbnail file is forgotten and made anew,
    // once; a picture that cannot be read keeps the placeholder.
    Q_INVOKABLE void failed();
    // The fade-in finished.
    Q_INVOKABLE void faded();

signals:
    void hubChanged();
    void pathChanged();
    void kindChanged();
    void modifiedChanged();
    void pxChanged();
    void shownChanged();
    void sourceChanged();

private:
    void resolve();
    void cancelAll();
    void apply(std::optional<QString> result, bool fresh);
    static Task<void> wait(QPointer<VelkThumbSource> self, ThumbRequest request, quint64 generation);

    QPointer<VelkThumbs> m_hub;
    QString m_path;
    QString m_kind;
    QVariant m_modified;
    int m_px = 64;
    bool m_shown = true;
    bool m_everShown = false;
    bool m_complete = false;

    std::optional<ThumbRequest> m_request;
    quint64 m_generation = 0;
    // None: nothing known yet. Inner none: the service has no thumbnail.
    std::optional<std::optional<QString>> m_result;
    bool m_fresh = false;
    bool m_lostOnce = false;
    bool m_waiting = false;
    quint64 m_ticket = 0;
};

} // namespace parvolan
