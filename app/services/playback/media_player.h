#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

// One opened medium, as the players of this program drive it: the seam between the playback
// logic and the platform's decoder, so the logic runs against a fake in tests. Interface
// thread only. `changed` is raised after any change of the state below, position included.
class MediaPlayer : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    using QObject::QObject;

    // Opens the medium; completes once its length and format are known, fails with
    // MediaPlayerError when it cannot be played. Called once.
    virtual Task<void> initialize() = 0;
    virtual bool initialized() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekTo(Duration position) = 0;

    virtual Duration position() const = 0;
    // Zero while unknown.
    virtual Duration duration() const = 0;
    virtual bool playing() const = 0;
    virtual bool buffering() const = 0;
    // Set when the medium played to its end (and is not looping); cleared by play or seek.
    virtual bool completed() const = 0;
    virtual bool hasError() const = 0;
    virtual QString errorText() const = 0;

    virtual bool looping() const = 0;
    virtual void setLooping(bool looping) = 0;
    // 0..1.
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual double speed() const = 0;
    virtual void setSpeed(double speed) = 0;

    // Stops decoding and lets go of the medium; the object stays valid but plays no more.
    virtual void dispose() = 0;

signals:
    void changed();
};

// Why a medium could not be opened.
class MediaPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes a player for a local file or a loopback address (a connected device's file).
using MediaPlayerFactory = std::function<std::shared_ptr<MediaPlayer>(const QUrl& source)>;

} // namespace parvolan
