#pragma once

#include "app/services/cast/cast_service.h"
#include "app/services/cast/viewer_destination.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class VelkToasts;

// The cast sheet's state: where a file can play (receivers on the network that fit the chosen
// mode, and own devices that take casts), whether it is cast now, and the choice carried out
// through the cast service with the outcome told in a toast.
class VelkCastSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(bool video READ video WRITE setVideo NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantList outsideRows READ outsideRows NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    Q_PROPERTY(bool showOwn READ showOwn NOTIFY changed)
    Q_PROPERTY(QVariantList ownRows READ ownRows NOTIFY changed)
    Q_PROPERTY(bool castingNow READ castingNow NOTIFY changed)
    Q_PROPERTY(QString castingName READ castingName NOTIFY changed)
    // The devices the file can only be opened on, after the own devices that take casts.
    Q_PROPERTY(QVariantList deviceRows READ deviceRows NOTIFY changed)
    // The viewer's player (a CastLocalPlayer) and the file's resume key, when the caller has them.
    Q_PROPERTY(QObject* localPlayer READ localPlayer WRITE setLocalPlayer NOTIFY changed)
    Q_PROPERTY(QString resumeKey READ resumeKey WRITE setResumeKey NOTIFY changed)
    // For a file that does not play (a photo, a document): only the devices it can be opened
    // on, own devices that take casts among them; no receivers are looked for.
    Q_PROPERTY(bool devicesOnly READ devicesOnly WRITE setDevicesOnly NOTIFY changed)
    // What the receiver shows for the file (a song's tag title); empty: the file's name.
    Q_PROPERTY(QString title MEMBER m_title NOTIFY changed)

public:
    explicit VelkCastSheetModel(QObject* parent = nullptr);
    VelkCastSheetModel(CastService& service, VelkToasts* toasts, std::chrono::milliseconds wait, QObject* parent = nullptr);
    VelkCastSheetModel(CastService* service, VelkToasts* toasts, std::chrono::milliseconds wait, QObject* parent);
    // Where the devices the file can be opened on come from; none: no such rows.
    using Destinations = std::function<QList<ViewerDestination>()>;
    void setDestinations(Destinations destinations);
    ~VelkCastSheetModel() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool video() const { return m_video; }
    void setVideo(bool video);
    QString fileName() const;
    int mode() const { return int(effectiveMode()); }
    void setMode(int mode);
    QString modeText() const;
    bool busy() const;
    QVariantList outsideRows() const;
    QString note() const;
    QString moreText() const;
    bool showOwn() const;
    QVariantList ownRows() const;
    bool castingNow() const;
    QString castingName() const;
    QVariantList deviceRows() const;
    QObject* localPlayer() const { return m_local; }
    void setLocalPlayer(QObject* player);
    QString resumeKey() const { return m_resumeKey; }
    void setResumeKey(const QString& key);
    bool waited() const { return m_waited; }
    bool devicesOnly() const { return m_devicesOnly; }
    void setDevicesOnly(bool devicesOnly);

    // The sheet opened: look for receivers; it closed: stop looking (after the service's grace).
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    // Casts to the target with that id and kind in the chosen mode.
    Q_INVOKABLE void castTo(const QString& id, int kind);
    Q_INVOKABLE void stopCast();
    // Opens the file on the device with that key, carrying its playback on from here.
    Q_INVOKABLE void openThere(const QString& key);

    // The remembered mode of every sheet of this run.
    static CastMode lastMode();
    static void resetLastMode();

signals:
    void changed();

private:
    CastMode effectiveMode() const { return m_video ? m_mode : CastMode::both; }
    QList<CastTarget> fitting(const QList<CastTarget>& targets) const;
    QVariantMap row(const CastTarget& target) const;
    QList<ViewerDestination> openable() const;
    void followLocal();
    QPointer<CastService> m_service;
    QPointer<VelkToasts> m_toasts;
    QString m_path;
    bool m_video = true;
    CastMode m_mode;
    QTimer m_wait;
    bool m_waited = false;
    bool m_looking = false;
    Destinations m_destinations;
    QPointer<CastLocalPlayer> m_local;
    QMetaObject::Connection m_localChanged;
    QString m_resumeKey;
    bool m_devicesOnly = false;
    QString m_title;
};

} // namespace parvolan

namespace parvolan {

// How the players open the cast sheet: `VelkCastSheets.open(path, video, player, resumeKey)` asks the cast layer
// above every page to show the sheet for that file.
class VelkCastSheets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // `player` (a CastLocalPlayer, may be null) is the viewer's; `resumeKey` may be empty;
    // `title` is what the receiver shows (a song's tag title), the file's name when empty.
    Q_INVOKABLE void open(const QString& path, bool video, QObject* player = nullptr, const QString& resumeKey = {},
                          const QString& title = {}) {
        emit openRequested(path, video, player, resumeKey, title);
    }

    // Opens the sheet of the devices a file that does not play can be opened on.
    Q_INVOKABLE void openOnDevice(const QString& path) { emit openOnDeviceRequested(path); }

signals:
    void openRequested(QString path, bool video, QObject* player, QString resumeKey, QString title);
    void openOnDeviceRequested(QString path);
};

} // namespace parvolan
