/*
 * Switches the local copy of the system sound on, off or to another delay. Captured packets go
 * from a local sink through the shared receiver to a low-latency player, so the player is made
 * before the sink that feeds it and outlasts it when the copy ends.
 */
#include "host/joined_audio/own_copy.h"

#include "host/audio/fast_player.h"
#include "host/fast_audio/fast_sending.h"
#include "host/joined_audio.h"
#include "host/velk_audio.h"

#include <cmath>

namespace parvolan {

namespace {

// Player, sink and receiver find the copy by this peer and stream 0, so the calls must agree on
// both.
const QString& self() {
    static const QString peer = QStringLiteral("self");
    return peer;
}
const QString& systemSource() {
    static const QString source = QStringLiteral("system");
    return source;
}

} // namespace

OwnCopy::OwnCopy(VelkAudio& audio, sound::FastSending& sending, std::shared_ptr<FastPlayersReceiver> receiver, Log log)
    : m_audio(audio), m_sending(sending), m_receiver(std::move(receiver)), m_log(std::move(log)) {}

void OwnCopy::log(const QString& line) const {
    if (m_log)
        m_log(line);
}

bool OwnCopy::set(std::optional<double> ms) {
    sound::FastPlayers& players = m_audio.fastPlayers();
    // Written as a negated comparison so that NaN also ends the copy.
    if (!ms || !(*ms > 0)) {
        if (players.has(self(), 0))
            log(QStringLiteral("VelkAudio own copy off"));
        // The sender goes before its player; with no copy running these steps still run, but
        // nothing is logged.
        m_sending.stopSending(0, self());
        players.stop(self(), 0);
        m_sending.syncFast(systemSource());
        m_audio.retapIfNeeded(false);
        return true;
    }
    if (players.has(self(), 0)) {
        players.step(self(), 0, *ms);
        return true;
    }
    if (!m_audio.capture(systemSource()))
        return false;
    if (!players.play(self(), 0, 2, QString(), 1.0f, false))
        return false;
    // The delay is set before the sink is added, so the first packets already meet it.
    players.step(self(), 0, *ms);
    // The sender reaches the player through the receiver, which refuses packets once the players
    // are going, so a batch still on the capture thread then finds nothing.
    const std::weak_ptr<FastPlayersReceiver> receiver = m_receiver;
    m_sending.add(systemSource(),
                  std::make_shared<sound::LocalFastSink>(
                      0, self(), 2,
                      [receiver](QByteArrayView packet) {
                          if (const auto live = receiver.lock())
                              live->receive(packet, self());
                      },
                      [receiver] {
                          // Reports whether the player still exists; a closed or destroyed
                          // receiver answers false.
                          const auto live = receiver.lock();
                          return live && live->has(self(), 0);
                      }));
    // The new player is this program's own sound, which the capture now leaves out.
    m_audio.retapIfNeeded(false);
    m_sending.syncFast(systemSource());
    // Only the log drops the fraction: 120.7 is logged as 120, while the player was given 120.7.
    log(QStringLiteral("VelkAudio own copy on, %1 ms after it is heard").arg(static_cast<qint64>(std::trunc(*ms))));
    return true;
}

} // namespace parvolan
