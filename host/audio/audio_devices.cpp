/*
 * Keeps a live picture of the server's audio devices, playing streams, clients, ports and stream
 * aims, and moves streams by writing to the session metadata. On a connection, attach empties the
 * lists and listens to a new registry, whose events then fill the maps. Event handlers take
 * m_mutex for each change, so queries from other threads get consistent copies. The proxies in
 * Registry are not covered by m_mutex: they rely on the sound thread's lock, which moveStream and
 * restoreAim need held. The owner's callbacks run after m_mutex is released, so they may query
 * this object.
 */
#include "host/audio/audio_devices.h"

#include "host/audio/sound_server.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace parvolan::sound {

// Owns the PipeWire proxies of one connection. Their listeners get raw pointers to this object or
// to its Streams, so it lives on the heap and must not be replaced without the sound thread's
// lock.
struct AudioDevices::Registry {
    // A playing stream, bound to read its own properties: the registry shows only a few of them,
    // and not the device its program asked for.
    struct Stream {
        Registry* registry = nullptr;
        PlayingStream stream;
        pw_proxy* proxy = nullptr;
        // PipeWire links this hook into the proxy's listener list and hands the Stream's address
        // to the callback, so a Stream must not move; the unique_ptr in the map keeps its address
        // fixed.
        spa_hook hook{};
        // Set once the stream has been announced, so later property changes neither announce it
        // again nor alter its recorded target.
        bool told = false;
    };

    AudioDevices* owner = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataHook{};
    std::map<std::uint32_t, std::unique_ptr<Stream>> streams;

    ~Registry() { release(); }
    // Called for the number of any object that goes, so a number that is no bound stream is simply
    // ignored.
    void forget(std::uint32_t id) {
        const auto it = streams.find(id);
        if (it == streams.end())
            return;
        // The hook sits inside the Stream, so it is unlinked before the proxy goes and before the
        // erase frees its memory.
        spa_hook_remove(&it->second->hook);
        pw_proxy_destroy(it->second->proxy);
        streams.erase(it);
    }
    // Drops the bound streams and the metadata before the registry they were bound through.
    // Pointers are nulled on the way, so a second call, such as the destructor's, does nothing.
    void release() {
        while (!streams.empty())
            forget(streams.begin()->first);
        if (metadata) {
            spa_hook_remove(&metadataHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
            metadata = nullptr;
        }
        if (registry) {
            spa_hook_remove(&registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
    }
};

namespace {

// Compares prefixes, so "Audio/Source/Virtual" counts as a device while "Stream/Output/Audio" does
// not. The lengths 10 and 12 are those of the two prefixes and must change with them.
bool isAudioDevice(const char* mediaClass) {
    return mediaClass && (std::strncmp(mediaClass, "Audio/Sink", 10) == 0 || std::strncmp(mediaClass, "Audio/Source", 12) == 0);
}

// The session manager writes its choices as JSON objects such as {"name": "alsa_output.pci…"}.
QString nameIn(const char* json) {
    if (!json)
        return {};
    // Malformed JSON, a missing "name" or one that is not a string all end as an empty string,
    // which the default getters report as no device.
    return QJsonDocument::fromJson(QByteArray(json)).object().value(QStringLiteral("name")).toString();
}

} // namespace

AudioDevices::AudioDevices(SoundServer& server, std::function<void()> defaultOutputChanged)
    : m_server(server), m_defaultOutputChanged(std::move(defaultOutputChanged)) {
    m_server.onConnected([this] { attach(); });
    SoundServer::Lock lock(m_server);
    // The registry's proxies belong to a connection, so this watcher drops them when the server
    // calls it; until attach runs again, moveStream and restoreAim do nothing.
    m_watch = m_server.watch([this] { m_registry.reset(); });
}

AudioDevices::~AudioDevices() {
    // Both callbacks capture this object, so they are withdrawn under the lock before the registry
    // goes; otherwise attach could still run on a destroyed object.
    SoundServer::Lock lock(m_server);
    m_server.onConnected({});
    m_server.unwatch(m_watch);
    m_registry.reset();
}

// Stores the stream before calling out, so the listener already finds it through playing or
// serialOf. The callback is copied under the mutex and called outside it, because those queries
// lock the same non-recursive mutex.
void AudioDevices::announce(AudioDevices& self, const PlayingStream& stream) {
    std::function<void(const PlayingStream&)> added;
    {
        std::lock_guard guard(self.m_mutex);
        self.m_streams[stream.id] = stream;
        added = self.m_streamAdded;
    }
    if (added)
        added(stream);
}

void AudioDevices::attach() {
    // On the sound thread's lock: a new connection, so a new registry and a fresh list.
    m_registry.reset();
    {
        // Registry numbers have no meaning on another connection, so everything keyed by them
        // goes. Emptying the default output also means that the first one reported afterwards is
        // not announced as a change.
        std::lock_guard guard(m_mutex);
        m_devices.clear();
        m_streams.clear();
        m_clients.clear();
        m_portNodes.clear();
        m_aims.clear();
        m_defaultOutput.clear();
        m_defaultInput.clear();
    }
    auto registry = std::make_unique<Registry>();
    registry->owner = this;
    registry->registry = pw_core_get_registry(m_server.core(), PW_VERSION_REGISTRY, 0);
    if (!registry->registry)
        return;

    // The event tables are static because PipeWire keeps a pointer to them for as long as a
    // listener is attached.
    static const pw_metadata_events metadataEvents = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) -> int {
            auto* self = static_cast<Registry*>(data)->owner;
            // Subjects other than the core are streams or other objects, whose entries are aims;
            // the defaults are stored under the core itself.
            if (subject != PW_ID_CORE) {
                const bool object = key && std::strcmp(key, "target.object") == 0;
                const bool node = key && std::strcmp(key, "target.node") == 0;
                std::lock_guard guard(self->m_mutex);
                // This creates an entry even for a key that is neither of the two; the comparison
                // with an empty Aim below removes it again. A null key clears both entries, a null
                // value just the named one.
                Aim& aim = self->m_aims[subject];
                const std::optional<QString> now = value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
                if (!key || object)
                    aim.object = key ? now : std::nullopt;
                if (!key || node)
                    aim.node = key ? now : std::nullopt;
                if (aim == Aim{})
                    self->m_aims.erase(subject);
                return 0;
            }
            const bool all = key == nullptr; // a cleared store forgets every choice
            bool outputChanged = false;
            {
                std::lock_guard guard(self->m_mutex);
                if (all || std::strcmp(key, "default.audio.sink") == 0) {
                    const QString name = all ? QString() : nameIn(value);
                    // With no earlier name the change stays silent: "" to "a" is not reported, "a"
                    // to "b" is, and so is "a" to "" when the choice is cleared. A repeat of the
                    // same name is not a change.
                    outputChanged = name != self->m_defaultOutput && !self->m_defaultOutput.isEmpty();
                    self->m_defaultOutput = name;
                }
                if (all || std::strcmp(key, "default.audio.source") == 0)
                    self->m_defaultInput = all ? QString() : nameIn(value);
            }
            // Called after the mutex is released, since a listener is likely to ask for
            // defaultOutputUID, which locks it.
            if (outputChanged && self->m_defaultOutputChanged)
                self->m_defaultOutputChanged();
            return 0;
        };
        return e;
    }();

    static const pw_node_events streamEvents = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.info = [](void* data, const pw_node_info* info) {
            auto* watched = static_cast<Registry::Stream*>(data);
            // An info event may carry other changes without the properties; the stream waits
            // unannounced until they come.
            if (watched->told || !info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props)
                return;
            const char* target = spa_dict_lookup(info->props, PW_KEY_TARGET_OBJECT);
            if (!target)
                target = spa_dict_lookup(info->props, "node.target"); // the older word for it
            watched->stream.target = QString::fromUtf8(target ? target : "");
            watched->told = true;
            announce(*watched->registry->owner, watched->stream);
        };
        return e;
    }();

    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
            auto* r = static_cast<Registry*>(data);
            auto* self = r->owner;
            if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
                const char* node = props ? spa_dict_lookup(props, PW_KEY_NODE_ID) : nullptr;
                if (node) {
                    std::lock_guard guard(self->m_mutex);
                    // Keyed by port, so that the removal of a port finds its entry by its own
                    // number. A node number arrives as text: "57" becomes 57.
                    self->m_portNodes[id] = QByteArray(node).toUInt();
                }
                return;
            }
            if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
                const char* pid = props ? spa_dict_lookup(props, PW_KEY_SEC_PID) : nullptr;
                std::lock_guard guard(self->m_mutex);
                // A client without a process number is kept as 0, the same value a stream has when
                // its client is not in the map.
                self->m_clients[id] = pid ? QByteArray(pid).toLongLong() : 0;
                return;
            }
            if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
                const char* mediaClass = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
                const char* name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
                if (mediaClass && std::strcmp(mediaClass, "Stream/Output/Audio") == 0) {
                    // A node names its client, and the client the process the server saw connect.
                    const char* client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
                    auto watched = std::make_unique<Registry::Stream>();
                    watched->registry = r;
                    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
                    watched->stream = PlayingStream{id, 0, QString::fromUtf8(name ? name : ""), QString(),
                                                    QString::fromUtf8(serial ? serial : "")};
                    {
                        // The lock ends with this block because announce, used below when binding
                        // fails, takes the same mutex.
                        std::lock_guard guard(self->m_mutex);
                        if (client) {
                            const auto owner = self->m_clients.find(QByteArray(client).toUInt());
                            if (owner != self->m_clients.end())
                                watched->stream.pid = owner->second;
                        }
                    }
                    // Binding also tells the server this client has heard of the stream, which it
                    // waits for before it sends the stream's settings (where a person aimed it).
                    watched->proxy = static_cast<pw_proxy*>(pw_registry_bind(r->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
                    if (!watched->proxy) {
                        // Without a proxy no properties will arrive, so the stream is announced at
                        // once with an empty target rather than left out of the list.
                        announce(*self, watched->stream);
                        return;
                    }
                    pw_proxy_add_object_listener(watched->proxy, &watched->hook, &streamEvents, watched.get());
                    // Moving the unique_ptr leaves the Stream where it is, so the listener's data
                    // pointer stays valid.
                    r->streams[id] = std::move(watched);
                    return;
                }
                if (!isAudioDevice(mediaClass) || !name)
                    return;
                const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
                const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
                std::lock_guard guard(self->m_mutex);
                self->m_devices[id] = Device{id, QString::fromUtf8(name),
                                             QString::fromUtf8(description ? description : name),
                                             QString::fromUtf8(mediaClass), QString::fromUtf8(serial ? serial : "")};
            } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !r->metadata) {
                const char* metadataName = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
                // Several metadata objects can exist; the one named "default" holds both the
                // default devices and the stream targets. The check for an existing proxy above
                // keeps a second one from overwriting its hook.
                if (!metadataName || std::strcmp(metadataName, "default") != 0)
                    return;
                r->metadata = static_cast<pw_metadata*>(
                    pw_registry_bind(r->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
                if (r->metadata)
                    pw_metadata_add_listener(r->metadata, &r->metadataHook, &metadataEvents, r);
            }
        };
        e.global_remove = [](void* data, uint32_t id) {
            // The event gives just a number and no type, so it is tried against every map; erasing
            // an absent number has no effect. Forgetting the proxy here also stops a pending info
            // event from listing a removed stream.
            static_cast<Registry*>(data)->forget(id);
            auto* self = static_cast<Registry*>(data)->owner;
            std::lock_guard guard(self->m_mutex);
            self->m_devices.erase(id);
            self->m_streams.erase(id);
            self->m_clients.erase(id);
            self->m_portNodes.erase(id);
            self->m_aims.erase(id);
        };
        return e;
    }();
    // The listener gets the address of the heap object, which stays the same when ownership passes
    // to m_registry.
    pw_registry_add_listener(registry->registry, &registry->registryHook, &registryEvents, registry.get());
    m_registry = std::move(registry);
}

std::optional<std::uint32_t> AudioDevices::device(const QString& uid) const {
    std::lock_guard guard(m_mutex);
    // The map is ordered by number, so if two devices share a name the lower number is returned.
    for (const auto& [id, device] : m_devices) {
        if (device.name == uid)
            return id;
    }
    return std::nullopt;
}

std::optional<QString> AudioDevices::defaultOutputUID() const {
    std::lock_guard guard(m_mutex);
    if (m_defaultOutput.isEmpty())
        return std::nullopt;
    return m_defaultOutput;
}

std::optional<QString> AudioDevices::defaultInputUID() const {
    std::lock_guard guard(m_mutex);
    if (m_defaultInput.isEmpty())
        return std::nullopt;
    return m_defaultInput;
}

std::vector<AudioDevices::Device> AudioDevices::list() const {
    std::lock_guard guard(m_mutex);
    std::vector<Device> out;
    out.reserve(m_devices.size());
    for (const auto& [id, device] : m_devices)
        out.push_back(device);
    return out;
}

std::vector<AudioDevices::PlayingStream> AudioDevices::playingStreams() const {
    std::lock_guard guard(m_mutex);
    std::vector<PlayingStream> out;
    for (const auto& [id, stream] : m_streams)
        out.push_back(stream);
    return out;
}

bool AudioDevices::hasPorts(std::uint32_t node) const {
    std::lock_guard guard(m_mutex);
    // Ports are stored by their own numbers, so finding a node's ports takes a walk through the
    // map.
    for (const auto& [port, owner] : m_portNodes) {
        if (owner == node)
            return true;
    }
    return false;
}

AudioDevices::Aim AudioDevices::aim(std::uint32_t stream) const {
    std::lock_guard guard(m_mutex);
    const auto it = m_aims.find(stream);
    return it == m_aims.end() ? Aim{} : it->second;
}

std::optional<QString> AudioDevices::deviceNamed(const QString& target) const {
    std::lock_guard guard(m_mutex);
    bool number = false;
    const std::uint32_t id = target.toUInt(&number);
    for (const auto& [key, device] : m_devices) {
        // The number flag matters because a failed parse leaves id at 0, which could match a key.
        // "57" matches a device named "57", numbered 57 or with serial "57", and the
        // lowest-numbered match wins; a text target is compared with names alone.
        if (device.name == target || (number && (key == id || device.serial == target)))
            return device.name;
    }
    return std::nullopt;
}

bool AudioDevices::playing(std::uint32_t stream) const {
    std::lock_guard guard(m_mutex);
    return m_streams.contains(stream);
}

QString AudioDevices::serialOf(std::uint32_t stream) const {
    std::lock_guard guard(m_mutex);
    const auto it = m_streams.find(stream);
    return it == m_streams.end() ? QString() : it->second.serial;
}

// Replaces the earlier callback and does not replay streams already listed. An announcement under
// way may still call the old one, having copied it before.
void AudioDevices::onStreamAdded(std::function<void(const PlayingStream&)> added) {
    std::lock_guard guard(m_mutex);
    m_streamAdded = std::move(added);
}

void AudioDevices::moveStream(std::uint32_t stream, std::optional<std::uint32_t> device) {
    if (!m_registry || !m_registry->metadata)
        return;
    // The session manager moves a stream whose "target.node" is set and sends it back to its own
    // choice when the key goes.
    if (device) {
        // The metadata stores text, so device 57 is written as "57".
        const QByteArray value = QByteArray::number(*device);
        // An object entry outranks a node entry with the session manager: it goes while moved.
        if (aim(stream).object)
            pw_metadata_set_property(m_registry->metadata, stream, "target.object", nullptr, nullptr);
        pw_metadata_set_property(m_registry->metadata, stream, "target.node", "Spa:Id", value.constData());
    } else {
        // "-1" is the session manager's own word for "no choice": it links the stream to the
        // default again at once, where a removed key leaves it until its device goes.
        pw_metadata_set_property(m_registry->metadata, stream, "target.node", "Spa:Id", "-1");
    }
}

void AudioDevices::restoreAim(std::uint32_t stream, const Aim& before, bool ownTarget) {
    if (!m_registry || !m_registry->metadata)
        return;
    pw_metadata* metadata = m_registry->metadata;
    // An absent value is sent as a null pointer, which deletes the entry instead of storing an
    // empty text.
    const auto put = [&](const char* key, const char* type, const std::optional<QString>& value) {
        const QByteArray text = value ? value->toUtf8() : QByteArray();
        pw_metadata_set_property(metadata, stream, key, value ? type : nullptr, value ? text.constData() : nullptr);
    };
    // Both keys are written even if just one was set. With object "a" and no node before,
    // "target.object" becomes "a" again and the "target.node" left by the move is deleted.
    if (before.object || before.node) {
        put("target.object", nullptr, before.object);
        put("target.node", "Spa:Id", before.node);
    } else if (ownTarget) {
        // Without an entry the stream's own target decides again.
        put("target.node", nullptr, std::nullopt);
    } else {
        moveStream(stream, std::nullopt);
    }
}

} // namespace parvolan::sound
