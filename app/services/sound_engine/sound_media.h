#pragma once

#include "app/core/async/task.h"
#include "app/services/sound_sharing/audio_point.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <cstdint>
#include <optional>

namespace parvolan {

class AudioLink;

// Where sound is actually moved: capture and players here, streams pulled from, pushed to and
// served to devices, the fast roads. The engine decides what runs; this runs it. Each start
// gives the route's delay in milliseconds when it knows one, and throws AudioIOException (or
// any other failure) when the point could not start.
class SoundMedia {
public:
    virtual ~SoundMedia() = default;

    // This computer's microphone or sound captured, its speaker or virtual microphone played.
    virtual Task<std::optional<int>> startHere(AudioPoint point) = 0;
    virtual Task<void> stopHere(AudioPoint point) = 0;
    // A device's sound or microphone pulled here, or this computer's sound pushed to its speaker,
    // over `link`.
    virtual Task<std::optional<int>> startThere(AudioLink* link, AudioPoint point) = 0;
    // Ends every stream of `point`, telling the device.
    virtual void stopThere(AudioPoint point) = 0;
    // `link` ended: its streams are dropped without telling anyone. Gives the points of the
    // streams it pulled or pushed, so their routes can start again once the device is back.
    virtual QList<AudioPoint> linkEnded(AudioLink* link) = 0;
    // The point of the stream this computer pulls from or pushes to the device over `link` under
    // `stream`; none when there is no such stream.
    virtual std::optional<AudioPoint> pointOf(AudioLink* link, int stream) const = 0;
    // Drops that pulled or pushed stream without telling the device (it ended it).
    virtual void dropStream(AudioLink* link, int stream) = 0;
    // A control message about streams ("ask", "play", "needs", "fast", ...; "stop" of a stream
    // served or played here). False when it is not one the media plane takes.
    virtual bool take(AudioLink* link, const QJsonObject& message) = 0;
    // Audio bytes that came over `link`.
    virtual void heard(AudioLink* link, const QByteArray& frame, std::int64_t arrival) = 0;
    // Every lend ends: the devices are told.
    virtual void endLends() = 0;
    // Something the pages show changed, a volume or a route among it: the streams the host plays
    // itself take their volumes and outputs now, not at their next reading.
    virtual void touched() {}
    // The devices on the cable changed: streams the host carries move to the road each device
    // has now, or back to the plain stream.
    virtual void cablesChanged() {}
    // Whether the host plays `point` (a device's source) itself, off the fast road: its delay
    // is then the whole delay.
    virtual bool playsFast(const AudioPoint& point) const {
        (void)point;
        return false;
    }

    // A stream served to the device of `link` from this computer's "mic" or "system", or played
    // here for it ("speaker").
    struct Serving {
        bool started = false;
        // The delay the device last reported.
        std::optional<std::int64_t> delayUs;
    };
    virtual std::optional<Serving> serving(AudioLink* link, const QString& source) const = 0;
    // Ends every stream served to the device of `link` from `source` ("speaker": played here
    // for it), telling it {"type": "stop", "stream"}. With `off` the stop says "why": "off": the
    // share was turned off, and the device's route goes off quietly; without it the device
    // shows that this computer stopped it.
    virtual void endServing(AudioLink* link, const QString& source, bool off) = 0;
    // Each stream lent to the device of `link`, one by one: served from "mic" or "system", or
    // played here for it ("speaker"). A device may have two of one kind at once.
    struct Lent {
        int stream = 0;
        QString source;
        bool started = false;
    };
    virtual std::vector<Lent> lent(AudioLink* link) const = 0;
    // Ends that one stream alone, telling the device a plain {"type": "stop", "stream"}.
    virtual void endLent(AudioLink* link, int stream) = 0;
};

} // namespace parvolan
