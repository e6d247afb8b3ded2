#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/services/cast/received_cast.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace parvolan {

// Starts the receiver screen's player on a cast sent here, each step awaited before the next:
// moved to where the sender stood, silent when the sender keeps the sound, bound to the cast,
// then playing when the sender said so. The screen is ready only once the player really runs (or
// waits where it was sent); a player that fails on the way, or never starts, ends the cast with
// the words the sender shows. The player only reports its state, so each wait looks at it
// every `kPollMs`.
class CastHereStart {
public:
    static constexpr int kPollMs = 100;
    // A place counts as reached within this much. One still short of it after `kSeekWaitMs`
    // starts anyway: a streamed medium is asked for its place again once it plays.
    static constexpr qint64 kSeekSlackMs = 1000;
    static constexpr int kSeekWaitMs = 5000;
    // How long a player that was told to play may take to run.
    static constexpr int kPlayWaitMs = 15000;
    static inline const QString kCannotPlay = QStringLiteral("It could not play on this device");

    // `ready` is called once, when the player runs or waits where it was sent.
    CastHereStart(CastLocalPlayer& player, ReceivedCast& cast, std::unique_ptr<KitTimer> timer,
                  std::function<void()> ready);

    void begin();
    // The screen leaves: nothing more is done, whatever a step still on its way finds.
    void stop();

private:
    // Whether the start goes on; a failed player ends the cast (which may end this start too).
    bool goesOn();
    void seeking(int waited);
    void bind();
    void starting(Millis from, int waited);
    void fail();

    QPointer<CastLocalPlayer> m_player;
    QPointer<ReceivedCast> m_cast;
    std::unique_ptr<KitTimer> m_timer;
    std::function<void()> m_ready;
    bool m_stopped = false;
};

} // namespace parvolan
