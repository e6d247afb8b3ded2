#pragma once

#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/cast_target.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parvolan {

// A cast another own device sent here, as the receiver screen sees it: what to play and how,
// bound to the screen's player once it opened the medium. The device link that carried it
// implements it; the screen only reads, binds and ends it.
class ReceivedCast : public QObject {
    Q_OBJECT
public:
    struct Facts {
        QString peerKey;  // only the device that opened it may steer or read it
        QString peerName;
        QUrl uri;
        QString title;
        CastMode mode = CastMode::both;
        Millis startAt{0};
        bool autoplay = true;
        // This device's name, for the text of a failure to play here.
        QString hereName;
    };

    using QObject::QObject;

    virtual const Facts& facts() const = 0;
    virtual bool isOver() const = 0;
    // Binds the receiver screen's player, which the cast then follows and steers.
    virtual void attach(CastLocalPlayer* player) = 0;
    // Ends the cast once; a later error does not replace the first.
    virtual void end(const std::optional<QString>& error = std::nullopt) = 0;

signals:
    // Any of the above changed.
    void changed();
};

// Where casts from own devices arrive here: the one receiver screen says how it shows them.
// While no screen is set, every cast is refused, since nobody could see it play.
class CastArrivals : public QObject {
    Q_OBJECT
public:
    using Show = std::function<void(ReceivedCast* cast)>;
    using QObject::QObject;

    // Opens the receiver screen for each cast accepted from now on; empty: none is shown.
    virtual void showWith(Show show) = 0;
};

} // namespace parvolan
