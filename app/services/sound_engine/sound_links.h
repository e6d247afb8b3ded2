#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/services/sound_engine/sound_model.h"
#include "app/services/sound_sharing/audio_link.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

class MessageChannel;
class SoundPeers;

// At most one live sound link per device: channels that came in or were dialed become links
// once the other side said hello, a device without a link is dialed (or asked to dial back), a
// duplicate is settled the same way at both ends, and a device this computer lends to is dialed
// again after its link went.
class SoundLinks {
public:
    using LinkPtr = std::shared_ptr<AudioLink>;

    static constexpr std::chrono::milliseconds kHelloLimit{10'000};
    static constexpr std::chrono::milliseconds kDialHelloLimit{8'000};
    static constexpr std::chrono::milliseconds kDialBackLimit{12'000};
    static constexpr std::chrono::milliseconds kRedialMost{10'000};

    // What the engine does with its links; each is called on the event loop, never after the
    // links went.
    struct Hooks {
        // This device's id as the peer link knows it (empty when not known), its name, and the
        // capability words it announces now.
        std::function<QString()> selfId;
        std::function<QString()> selfName;
        std::function<QStringList()> has;
        // A link joined `links` (it became ready and won any duplicate).
        std::function<void(const LinkPtr&)> adopted;
        // A link that was in `links` ended.
        std::function<void(const LinkPtr&)> ended;
        std::function<void(const LinkPtr&, const QJsonObject&)> message;
        std::function<void(const LinkPtr&, const QByteArray&, std::int64_t)> frame;
        // Whether the device under the key still wants this computer's sound, so its lost link is
        // dialed again.
        std::function<bool(const QString&)> wanted;
    };

    struct Options {
        DeadlineTimers timers;
        // What every link is made with (its clock and alarms).
        AudioLink::Options link;
    };

    SoundLinks(SoundPeers& peers, Hooks hooks, Options options = {});
    // Closes every link.
    ~SoundLinks();
    SoundLinks(const SoundLinks&) = delete;
    SoundLinks& operator=(const SoundLinks&) = delete;

    // Makes a link over `channel` for the device under `key` and starts it at once; it joins
    // `links` when the other side's hello comes within `kHelloLimit`, else it is closed. `name`,
    // when given, replaces the name of the hello.
    LinkPtr attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                   std::optional<QString> name = std::nullopt);
    // The device's live link, dialing when there is none; null when it could not be reached.
    // Callers for one key share one dial.
    Task<LinkPtr> linkTo(QString key);
    // The live link of the device, null when none.
    LinkPtr live(const QString& key) const;
    QList<LinkPtr> all() const;

    // Dials the device again after 2, 4, ... 10 s while `Hooks::wanted` holds and it has no link.
    void redial(const QString& key, int attempt);

    // The devices the pages show: the peers' list with the capability words of their links, and
    // every other link (a browser page), by name.
    QList<AudioPeer> devices() const;
    QString nameOf(const QString& key) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
