#pragma once

#include "app/services/cast/cast_target.h"

#include <QObject>

#include <optional>

namespace parvolan {

// The local video player a cast is bound to: the player of the viewer that started the cast,
// or the one that takes over when it ends; on a device a cast was sent to, the player of its
// receiver screen. The players implement it; the cast only steers and reads it.
class CastLocalPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool initialised() const = 0;
    virtual Millis position() const = 0;
    // The medium's length, once known.
    virtual std::optional<Millis> duration() const = 0;
    virtual bool playing() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(Millis position) = 0;
    virtual void setSpeed(double speed) = 0;
    // The rate it plays at; a hand-off to another device carries it on there.
    virtual double speed() const { return 1.0; }
    virtual void setVolume(double volume) = 0;
    // Waiting for media data while it should play, and whether it gave up on the medium.
    virtual bool buffering() const { return false; }
    virtual bool failed() const { return false; }
    // A player that moves from file to file by itself (a queue of songs) names the file it plays
    // and the title a receiver shows for it, so a cast picked later takes that file, not the one
    // it played when the choice began. Empty: the player stays on the file it was opened on.
    virtual QString mediaPath() const { return {}; }
    virtual QString mediaTitle() const { return {}; }

signals:
    // Any of the above changed.
    void changed();
    // The viewer that owns this player is closing; said while the player can still be steered.
    void closing();
};

} // namespace parvolan
