#pragma once

#include "app/core/async/task.h"
#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/cast_target.h"
#include "app/services/cast/received_cast.h"
#include "app/services/peer/common/owner_desk.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// One cast another own device sent here: what to play and how, the player of the receiver
// screen once it is bound, and where playback stands for the sender's polls.
class CastHere : public ReceivedCast {
    Q_OBJECT
public:
    CastHere(Facts facts, WallClock clock, QObject* parent = nullptr);
    ~CastHere() override;

    const Facts& facts() const override { return m_facts; }
    CastLocalPlayer* player() const { return m_player; }
    bool isOver() const override { return m_over; }
    bool muted() const { return m_muted; }
    double volume() const { return m_volume; }
    const std::optional<QString>& error() const { return m_error; }

    // Binds the receiver screen's player: it is followed, read every 200 ms, and silent when the
    // sender keeps the sound.
    void attach(CastLocalPlayer* player) override;
    // A command of the sender ("do": play, pause, seek, mute, volume, stop); a malformed field
    // leaves that command undone.
    void apply(const QJsonObject& command);
    // Ends the cast once; a later error does not replace the first.
    void end(const std::optional<QString>& error = std::nullopt) override;
    Millis position() const;
    // The state object the sender polls.
    QJsonObject state() const;

private:
    void readPlayer();

    Facts m_facts;
    WallClock m_clock;
    QPointer<CastLocalPlayer> m_player;
    QTimer m_reader;
    Millis m_lastPosition{0};
    qint64 m_lastAt;
    bool m_over = false;
    bool m_muted = false;
    double m_volume = 1.0;
    std::optional<QString> m_error;
};

// The owner's question about the device `device` casting `title` here in `mode`, open until
// `deadline`; answered true or false, no by default.
OwnerQuestion castQuestion(QString device, QString title, CastMode mode, QDateTime deadline);

// The receiving side of casts from own devices: asks the owner, keeps the received casts by id
// (at most one live), shows the one that plays and answers the sender's commands and polls.
class CastReceiver : public CastArrivals {
    Q_OBJECT
public:
    struct Options {
        WallClock clock = systemWallClock();
        // How long an ended cast still answers polls with its final state.
        Millis keepEnded{30'000};
        // This device's name, for the text of a failure to play here.
        QString hereName = {};
        // How long the owner has to answer; a later answer counts as no.
        Millis answerWithin{60'000};
        // Where the owner is asked; null, or nobody showing casts: every cast is refused.
        std::shared_ptr<OwnerDesk> owner = nullptr;
    };
    struct Request {
        Millis at{0};
        bool autoplay = true;
        QString peerName;
        QString peerKey;
        QUrl media;
        QString modeName;
        QString title;
    };

    explicit CastReceiver(Options options, QObject* parent = nullptr);
    ~CastReceiver() override;

    // Until a screen is set, casts are refused.
    void showWith(Show show) override { m_show = std::move(show); }

    // The new cast's id, or none when it is not accepted.
    Task<std::optional<QString>> open(Request request);
    // False when there is no such cast for that device.
    bool control(const QString& id, const QString& peerKey, const QJsonObject& command);
    std::optional<QJsonObject> state(const QString& id, const QString& peerKey) const;
    // The cast playing here now.
    CastHere* current() const { return m_current; }
    int count() const { return int(m_casts.size()); }
    // Ends every cast of the device under `peerKey` (its session ended).
    void endFrom(const QString& peerKey);

signals:
    void currentChanged();

private:
    CastHere* find(const QString& id, const QString& peerKey) const;

    Options m_options;
    Show m_show;
    QHash<QString, CastHere*> m_casts;
    // Ended casts waiting to be forgotten.
    QSet<QString> m_retiring;
    QPointer<CastHere> m_current;
};

} // namespace parvolan
