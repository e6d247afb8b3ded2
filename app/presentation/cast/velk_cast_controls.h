#pragma once

#include "app/services/cast/cast_service.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

class VelkToasts;

// The running cast as its controls, overlay and corner read it: the receiver's words, the
// position and length as text and as a slider fraction, and the buttons' actions. It follows the
// service's current cast, moves every 250 ms while the receiver plays, and (in the corner) turns
// the service's end-of-cast notice into a warning toast.
class VelkCastControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool cornerVisible READ cornerVisible NOTIFY changed)
    Q_PROPERTY(QString targetName READ targetName NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString words READ words NOTIFY changed)
    Q_PROPERTY(QString glyph READ glyph NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool canMute READ canMute NOTIFY changed)
    // While the slider is dragged: the fraction it shows (-1 when not dragging).
    Q_PROPERTY(double dragFraction READ dragFraction WRITE setDragFraction NOTIFY changed)
    // The corner tells the service's notices; an overlay does not.
    Q_PROPERTY(bool tellsNotices READ tellsNotices WRITE setTellsNotices NOTIFY changed)
    // An overlay counts itself while it shows the cast, so the corner hides.
    Q_PROPERTY(bool overlay READ overlay WRITE setOverlay NOTIFY changed)
    // An overlay over the viewer of this file: it counts itself exactly while the running cast
    // is of this file (and `overlay` says whether it does).
    Q_PROPERTY(QString showPath READ showPath WRITE setShowPath NOTIFY changed)
    // The device a cast of `showPath` is starting on, "" while none is: the viewer says it waits.
    Q_PROPERTY(QString startingOn READ startingOn NOTIFY changed)
    // The file cast, its mode (a CastMode) and whether the cast is over.
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(int mode READ mode NOTIFY changed)
    Q_PROPERTY(bool over READ over NOTIFY changed)
    // An overlay's viewer player: a cast of the overlay's file that has no player here takes it
    // (to take over at its end), and keeps it quiet while picture and sound play there.
    Q_PROPERTY(QObject* localPlayer READ localPlayer WRITE setLocalPlayer NOTIFY changed)

public:
    explicit VelkCastControlsModel(QObject* parent = nullptr);
    VelkCastControlsModel(CastService& service, VelkToasts* toasts, QObject* parent = nullptr);
    VelkCastControlsModel(CastService* service, VelkToasts* toasts, QObject* parent);
    ~VelkCastControlsModel() override;

    bool active() const { return m_playback != nullptr; }
    QString startingOn() const;
    bool cornerVisible() const;
    QString targetName() const;
    QString title() const;
    QString words() const;
    QString glyph() const;
    QString positionText() const;
    QString lengthText() const;
    double fraction() const;
    bool canSeek() const;
    bool playing() const;
    bool buffering() const;
    bool muted() const;
    bool canMute() const;
    double dragFraction() const { return m_drag; }
    void setDragFraction(double fraction);
    bool tellsNotices() const { return m_tells; }
    void setTellsNotices(bool tells);
    bool overlay() const { return m_overlay; }
    void setOverlay(bool overlay);
    QString showPath() const { return m_showPath; }
    void setShowPath(const QString& path);
    QString path() const;
    int mode() const;
    bool over() const;
    QObject* localPlayer() const { return m_local; }
    void setLocalPlayer(QObject* player);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void skip(int seconds);
    // Ends a drag: seeks to where the slider was let go.
    Q_INVOKABLE void release();
    Q_INVOKABLE void toggleMute();
    // With `here` this device takes over where the receiver was.
    Q_INVOKABLE void stop(bool here);
    // Whether the running cast holds `player` (a CastLocalPlayer) to take over on this device
    // when it ends: such a player is paused for the cast, not done with.
    Q_INVOKABLE bool holds(QObject* player) const;

signals:
    void changed();

private:
    void follow();
    void tell();
    void holdLocal();
    void updateShowing();
    Millis lengthOf() const;

    QPointer<CastService> m_service;
    QPointer<VelkToasts> m_toasts;
    std::shared_ptr<CastPlayback> m_playback;
    QMetaObject::Connection m_playbackChanged;
    QMetaObject::Connection m_overlaysChanged;
    QTimer m_ticker;
    double m_drag = -1;
    bool m_tells = false;
    bool m_overlay = false;
    QPointer<CastLocalPlayer> m_local;
    QString m_showPath;
    QMetaObject::Connection m_localChanged;
};

} // namespace parvolan
