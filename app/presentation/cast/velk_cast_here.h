#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/received_cast.h"
#include "app/services/device_links/device_links.h"
#include "app/services/playback/stream_seeking.h"
#include "toolkit/completer.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QRectF>

#include <functional>
#include <memory>

class QMediaPlayer;

namespace parvolan {

class CastHereStart;

// A QML media player as a cast steers and reads it. A place asked before it first plays is
// kept until the player is there: a medium streamed over HTTP may start from 0:00.
class MediaPlayerCastAdapter : public CastLocalPlayer {
    Q_OBJECT
public:
    explicit MediaPlayerCastAdapter(QMediaPlayer* player, QObject* parent = nullptr);
    ~MediaPlayerCastAdapter() override;

    bool initialised() const override;
    Millis position() const override;
    std::optional<Millis> duration() const override;
    bool playing() const override;
    void play() override;
    void pause() override;
    void seek(Millis position) override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;
    bool buffering() const override;
    bool failed() const override;

private:
    QPointer<QMediaPlayer> m_player;
    QPointer<PlayerStartPlace> m_startPlace;
};

// This device's side of casts from own devices, for the interface: the owner's question when a
// device wants to cast here, and the receiver screen of the cast that plays here.
class VelkCastHereModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString askText READ askText NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString fromText READ fromText NOTIFY changed)
    Q_PROPERTY(bool soundOnly READ soundOnly NOTIFY changed)
    Q_PROPERTY(QString soundTitle READ soundTitle NOTIFY changed)
    Q_PROPERTY(QString pictureIsOn READ pictureIsOn NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)

public:
    using Timers = std::function<std::unique_ptr<KitTimer>()>;

    explicit VelkCastHereModel(QObject* parent = nullptr);
    // The owner is asked about casts here through `links`; without them no cast is ever asked
    // about. `timers` paces the player's start (the event loop's when empty).
    VelkCastHereModel(CastArrivals* arrivals, DeviceLinks* links, QObject* parent, Timers timers = {});
    ~VelkCastHereModel() override;

    bool asking() const { return m_question != nullptr; }
    QString askText() const { return m_askText; }
    bool active() const { return m_cast && !m_cast->isOver(); }
    QString title() const;
    QString fromText() const;
    bool soundOnly() const;
    QString soundTitle() const;
    QString pictureIsOn() const;
    bool ready() const { return m_ready; }
    bool playing() const;
    QString timeText() const;

    // The owner's answer to the question standing.
    Q_INVOKABLE void answer(bool accept);
    // The screen's player takes the cast's medium, which it fetches over HTTP from the sender.
    Q_INVOKABLE void open(QObject* mediaPlayer);
    // The screen's player opened the medium (or failed to): bind it to the cast and start.
    Q_INVOKABLE void playerReady(QObject* mediaPlayer);
    // The same with the player as a cast steers it; the start runs once per cast.
    void start(std::unique_ptr<CastLocalPlayer> player);
    Q_INVOKABLE void playerFailed();
    // The screen closes: the cast ends here.
    Q_INVOKABLE void leave();
    // Where the picture goes in `area`: centred at the video's shape, 16:9 while its size is unknown.
    Q_INVOKABLE static QRectF pictureBox(QSizeF video, QSizeF area);

signals:
    void changed();

private:
    void show(ReceivedCast* cast);
    // Shows the owner's question about a cast here; a question still standing is answered no.
    static Task<std::optional<QVariant>> ask(QPointer<VelkCastHereModel> self, OwnerQuestion question);
    QPointer<CastArrivals> m_arrivals;
    QPointer<DeviceLinks> m_links;
    QPointer<ReceivedCast> m_cast;
    std::shared_ptr<toolkit::Completer<bool>> m_question;
    QString m_askText;
    Timers m_timers;
    std::unique_ptr<CastLocalPlayer> m_adapter;
    std::unique_ptr<CastHereStart> m_start;
    bool m_ready = false;
};

} // namespace parvolan
