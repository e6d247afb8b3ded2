#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace parvolan::sound {

class SoundServer;

// The sound devices the server has, as its registry lists them, and the ones the session manager
// chose as defaults. A device's unique identifier is its node name, which stays the same across
// restarts of the server (the registry's numbers do not). Filled on the sound thread; read from
// any thread.
class AudioDevices {
public:
    struct Device {
        std::uint32_t id = 0;
        QString name;        // the unique identifier
        QString description; // what a person reads
        QString mediaClass;  // "Audio/Sink", "Audio/Source", "Audio/Source/Virtual", …
        QString serial;      // the server's serial, which a target may name it by
    };

    // Listens to every registry `server` connects to; `defaultOutputChanged` is heard on the sound
    // thread whenever the default output device changes after the first time it is known.
    AudioDevices(SoundServer& server, std::function<void()> defaultOutputChanged = {});
    ~AudioDevices();
    AudioDevices(const AudioDevices&) = delete;
    AudioDevices& operator=(const AudioDevices&) = delete;

    // The registry number of the device with that identifier, none when no device has it.
    std::optional<std::uint32_t> device(const QString& uid) const;
    // The identifier of the default output device, none when there is none.
    std::optional<QString> defaultOutputUID() const;
    std::optional<QString> defaultInputUID() const;
    // Every output (sink) and input (source) device, in registry order.
    std::vector<Device> list() const;

    // The streams that play sound (other programs' and our own), by registry number, with the
    // process that owns each; each is listed once its properties have been read (a round trip
    // after it appears).
    struct PlayingStream {
        std::uint32_t id = 0;
        qint64 pid = 0;
        QString name;
        // The device its program asked for in the stream's own properties (a name, a serial or a
        // number), empty when it goes wherever the session manager puts it.
        QString target;
        // The server's number for this stream alone: registry numbers are given again to later
        // objects once one goes, serials never are.
        QString serial;
    };
    // Where the session's settings aim a stream (a person's move, a remembered one, or ours):
    // its "target.object" and "target.node" entries, absent when not set.
    struct Aim {
        std::optional<QString> object;
        std::optional<QString> node;
        bool operator==(const Aim&) const = default;
    };
    Aim aim(std::uint32_t stream) const;
    // The identifier of the device a target names (by name, serial or number), none when no
    // device of this list has it.
    std::optional<QString> deviceNamed(const QString& target) const;
    // Whether a stream of that number plays now.
    bool playing(std::uint32_t stream) const;
    // The serial of the stream that has that number now; empty when none plays under it.
    QString serialOf(std::uint32_t stream) const;
    std::vector<PlayingStream> playingStreams() const;
    // Whether the node numbered `node` has ports: the session manager has set a new device up
    // (and so will link streams to it) once it does.
    bool hasPorts(std::uint32_t node) const;
    // Heard on the sound thread for each playing stream that appears after it is set.
    void onStreamAdded(std::function<void(const PlayingStream&)> added);
    // Asks the session manager to move a playing stream to the device numbered `device`, or back
    // to where it would go by itself when none. Under the sound thread's lock.
    void moveStream(std::uint32_t stream, std::optional<std::uint32_t> device);
    // Puts a moved stream's aim back as it was before the move (under the lock): each entry as it
    // stood, so a stream aimed at a device goes back to that device. Without one it goes back to
    // its own target when it has one, else to the session manager's choice.
    void restoreAim(std::uint32_t stream, const Aim& before, bool ownTarget);

private:
    struct Registry;
    void attach();
    // On the sound thread: a playing stream whose properties are known.
    static void announce(AudioDevices& self, const PlayingStream& stream);

    SoundServer& m_server;
    std::function<void()> m_defaultOutputChanged;
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Device> m_devices;
    std::map<std::uint32_t, PlayingStream> m_streams;
    std::map<std::uint32_t, qint64> m_clients; // registry number → process
    std::map<std::uint32_t, std::uint32_t> m_portNodes; // port → its node
    std::map<std::uint32_t, Aim> m_aims;                // stream → the settings' aim for it
    std::function<void(const PlayingStream&)> m_streamAdded;
    QString m_defaultOutput;
    QString m_defaultInput;
    std::unique_ptr<Registry> m_registry;
    int m_watch = 0;
};

} // namespace parvolan::sound
