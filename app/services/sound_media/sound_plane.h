#pragma once

#include "app/services/sound_engine/sound_media.h"
#include "app/services/sound_media/capture_users.h"
#include "app/services/sound_media/media_streams.h"
#include "app/services/sound_media/speaker_delay.h"
#include "app/services/sound_mixing/sound_frame.h"
#include "app/services/sound_mixing/sound_levels.h"
#include "app/services/sound_mixing/sound_tick.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace parvolan::toolkit {
class CaptureTap;
}

namespace parvolan {

class AudioIO;
class AudioLink;
class ClockSync;
struct AudioCaptured;
class SoundEngine;

struct SoundPlaneOptions {
    // The audio clock every media time is read on; empty: AudioClock.
    std::function<std::int64_t()> clock;
    // This computer's name in the words other devices show.
    std::function<QString()> selfName;
    // The host's captured sound straight off its capture thread: with it, served streams are sent
    // from a thread of their own, never held up by this event loop.
    toolkit::CaptureTap* tap = nullptr;
    // How long a device's datagrams take to reach this computer, in milliseconds; empty:
    // SoundPlane::roadMsOf the device's link clock.
    std::function<double(const AudioLink&)> roadMs;
};

// The sound engine's media plane over the host's sound: this computer's captures become
// packets, the streams of the engine's routes run over their links, and every 5 ms the tick
// mixes what is due into this computer's players and the devices it plays on. Requests from
// other devices ("ask", "play") are served once the engine's owner allows them. Everything runs
// on the event loop; its waits keep the plane's state alive, never the plane.
class SoundPlane final : public QObject, public SoundMedia {
    Q_OBJECT
public:
    using Options = SoundPlaneOptions;

    explicit SoundPlane(AudioIO& io, Options options = {}, QObject* parent = nullptr);

    // The way a device's datagrams take to here, as far as its link's round trips tell: half the
    // best one, but never more than 1 ms. One way cannot be told from round trips, and the
    // link's trips also wait in both programs' event loops and in the stream's own acknowledging,
    // so a long one says little of the datagrams; a short one does show that the way is shorter.
    static double roadMsOf(const ClockSync& clock);
    ~SoundPlane() override;

    // The engine whose routes it plays and whose owner it asks; once, before the first start.
    void join(SoundEngine& engine);

    Task<std::optional<int>> startHere(AudioPoint point) override;
    Task<void> stopHere(AudioPoint point) override;
    Task<std::optional<int>> startThere(AudioLink* link, AudioPoint point) override;
    void stopThere(AudioPoint point) override;
    QList<AudioPoint> linkEnded(AudioLink* link) override;
    std::optional<AudioPoint> pointOf(AudioLink* link, int stream) const override;
    void dropStream(AudioLink* link, int stream) override;
    bool take(AudioLink* link, const QJsonObject& message) override;
    void heard(AudioLink* link, const QByteArray& frame, std::int64_t arrival) override;
    void endLends() override;
    bool playsFast(const AudioPoint& point) const override;
    void touched() override;
    void cablesChanged() override;
    std::optional<Serving> serving(AudioLink* link, const QString& source) const override;
    void endServing(AudioLink* link, const QString& source, bool off) override;
    std::vector<Lent> lent(AudioLink* link) const override;
    void endLent(AudioLink* link, int stream) override;

    // One tick, as the clock runs it.
    void debugTick();
    bool isTicking() const;
    // The meters the pages show, by "<device>/<kind>".
    SoundLevels& levels();
    std::int64_t speakerDelayUs() const;
    // The common delay the devices playing this computer's sound were given, in milliseconds.
    std::optional<int> inStepMs() const;
    // Whether the host's direct output of this computer's sound is hushed, and the player of the
    // copy played in step instead.
    bool hushed() const;
    std::optional<QString> ownCopyPlayer() const;

    // What the plane counted, for the trace and the tests.
    struct Counters {
        QHash<QString, std::int64_t> captured;
        std::int64_t strays = 0;
    };
    const Counters& counters() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
