/*
 * Keeps the table of open phone cables and tells the messenger's event channel when one comes up
 * or goes down. Links arrive from the usbmuxd socket and from the USB watch, both through Poster,
 * and attach() enters them in the table and points their multiplexer's callbacks back at
 * helloCame(), silent() and ended(). The "serve" call sets the loopback port that streams go to
 * and the identity sent in the hello. An id becomes usable through muxForId() and for fast audio
 * once the phone's hello and a "confirm" call agree on it, in whichever order they come.
 */
#include "host/cable_link.h"

#include "host/native_log.h"
#include "host/transport/cable_socket_pipes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUuid>


namespace parvolan::cable {

namespace {

const QString kSocketKey = QStringLiteral("ParvolanCable.usbmuxd");
const QString kSerialsKey = QStringLiteral("ParvolanCable.serials");
// Enough for every phone one person plugs in; the oldest go first.
constexpr qsizetype kMaxSerials = 64;

// A value of another type counts as missing: a number sent as the name gives an empty string, not
// its digits.
QString cableString(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Unlike cableString, tells an empty string from a missing one, so up() passes on a name that was
// sent empty.
bool isCableString(const QVariantMap& map, const QString& key) {
    return map.value(key).typeId() == QMetaType::QString;
}

} // namespace

// Hands work from other threads to the link's own thread while the link lives; after that the
// work is dropped.
struct CableLink::Poster {
    // Held both while work is queued and while the destructor clears the target, so nothing is
    // queued to an object that is going away. What was queued earlier and has not run is dropped
    // by Qt together with that object.
    std::mutex lock;
    QObject* target = nullptr;

    void post(std::function<void()> work) {
        std::lock_guard guard(lock);
        if (target)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }
};

QString CableLink::configuredSocket() {
    return QSettings().value(kSocketKey, QStringLiteral("/var/run/usbmuxd")).toString();
}

CableLink::CableLink(toolkit::BinaryMessenger& messenger, Options options)
    : m_options(std::move(options))
    , m_methods(messenger, QStringLiteral("parvolan/cable"))
    , m_events(messenger, QStringLiteral("parvolan/cable/events"))
    , m_context(std::make_unique<QObject>())
    , m_poster(std::make_shared<Poster>()) {
    m_poster->target = m_context.get();
    // The handlers stay with the messenger, which may outlive this object: they check it lives.
    const std::weak_ptr<Poster> alive = m_poster;
    m_methods.setMethodCallHandler([this, alive](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (alive.expired()) {
            result.notImplemented();
            return;
        }
        handle(call, result);
    });
    m_events.setStreamHandler({
        [this, alive](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
            if (alive.expired())
                return std::nullopt;
            // A listener that comes late is told of the cables already in the table; up() passes
            // over those whose hello has not come.
            m_sink = sink;
            for (const auto& [key, entry] : m_links)
                up(entry);
            return std::nullopt;
        },
        [this, alive](const QVariant&) -> std::optional<toolkit::PlatformError> {
            if (!alive.expired())
                m_sink.reset();
            return std::nullopt;
        },
    });
    if (m_options.benchBus)
        m_benches = std::make_unique<CableBenchRequests>(
            *m_options.benchBus, [this](int mb) { cableBench(mb); },
            [this](int mb, QString only) {
                // The file bench does not run here: the request goes to whoever listens on the
                // event channel.
                send({{QStringLiteral("type"), QStringLiteral("bench")},
                      {QStringLiteral("mb"), mb},
                      {QStringLiteral("only"), only}});
            });
    if (m_options.watchUsb)
        watchUsb();
    // An empty path leaves out the usbmuxd side alone; the USB watch above has already been
    // started if it was wanted.
    if (m_options.usbmuxdSocket.isEmpty())
        return;
    PhoneCable::Options phones = m_options.phones;
    phones.socketPath = m_options.usbmuxdSocket;
    phones.phonePort = m_options.phonePort;
    if (!phones.log)
        phones.log = m_options.log ? m_options.log : std::function<void(const QString&)>(velkLog);
    phones.muxOptions = m_options.mux;
    // Shared by pointer and read anew for each connection, so a later serve() changes where
    // streams go without remaking the watch.
    const std::shared_ptr<std::atomic<int>> port = m_servePort;
    const std::weak_ptr<Poster> poster = m_poster;
    m_phones = std::make_unique<PhoneCable>(
        [port] { return connectLoopback(port->load()); },
        [this, poster](std::shared_ptr<CablePhoneLink> link, const QString& key) {
            // With the link gone nobody would own this cable, so it is closed here.
            const auto live = poster.lock();
            if (!live) {
                link->close();
                return;
            }
            // Using "this" in the posted work is sound because it runs on the link's own thread
            // and is dropped once the target is gone. The close function holds the phone link,
            // which keeps it alive as long as its table entry.
            live->post([this, link, key] {
                attach({link->mux(), link->port(), [link] { link->close(); }}, key);
            });
        },
        std::move(phones));
}

void CableLink::watchUsb() {
    {
        // Loaded before the watch starts, since the watch asks the "remembered" hook about
        // serials.
        const QStringList stored = QSettings().value(kSerialsKey).toStringList();
        std::lock_guard guard(m_serialsLock);
        m_serials = stored;
    }
    const std::shared_ptr<std::atomic<int>> port = m_servePort;
    const std::weak_ptr<Poster> poster = m_poster;
    const CableMux::Options muxOptions = m_options.mux;
    CableUsbWatch::Hooks hooks;
    hooks.log = m_options.log ? m_options.log : std::function<void(const QString&)>(velkLog);
    // Uses "this" without going through the poster, so the destructor has to end the watch before
    // the list and its lock go.
    hooks.remembered = [this](const QString& serial) {
        std::lock_guard guard(m_serialsLock);
        return m_serials.contains(serial);
    };
    hooks.switched = [this, poster](QString name) {
        if (const auto live = poster.lock())
            live->post([this, name] {
                send({{QStringLiteral("type"), QStringLiteral("waiting")},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("waits"), QStringLiteral("allow")}});
            });
    };
    hooks.accessory = [this, poster, port, muxOptions](std::shared_ptr<UsbBulkPipes> pipes, QString key) {
        std::shared_ptr<CableUsbLink> link =
            CableUsbLink::make(std::move(pipes), [port] { return connectLoopback(port->load()); }, muxOptions);
        const auto live = poster.lock();
        if (!link || !live)
            return;
        // The final true marks the key as one to store: cables from usbmuxd are attached without
        // it and leave the serial list alone.
        live->post([this, link, key] { attach({link->mux(), link->port(), [link] { link->close(); }}, key, true); });
    };
    m_usb = CableUsbWatch::start(std::move(hooks));
}

void CableLink::cableBench(int mb) {
    // The thread gets its own list of multiplexers and names, so it touches neither the table nor
    // this object, and both may change or go while it runs.
    std::vector<std::pair<std::shared_ptr<CableMux>, QString>> links;
    for (const auto& [key, entry] : m_links) {
        const QString name = entry.peer ? cableString(*entry.peer, QStringLiteral("name")) : QString();
        links.emplace_back(entry.wire.mux, name.isEmpty() ? QStringLiteral("device") : name);
    }
    const auto logLine = m_options.log ? m_options.log : std::function<void(const QString&)>(velkLog);
    // Minutes of traffic: on a thread of its own, never on the window's.
    CableMux::startThread(QStringLiteral("cable-bench"), [links, logLine, mb] {
        if (links.empty()) {
            logLine(QStringLiteral("VelkCable bench: no cable"));
            return;
        }
        // Widened before multiplying: 4096 MiB is 4,294,967,296 bytes, one more than 32 bits can
        // hold.
        const std::uint64_t bytes = std::uint64_t(mb) * 1'048'576;
        for (const auto& [mux, name] : links) {
            if (mux->isClosed())
                continue;
            for (const bool push : {false, true})
                logLine(QStringLiteral("VelkCable bench %1: %2").arg(name, mux->bench(bytes, push, 300.0)));
        }
    });
}

QStringList CableLink::rememberedSerials() const {
    std::lock_guard guard(m_serialsLock);
    return m_serials;
}

void CableLink::rememberSerial(const QString& key) {
    QStringList serials;
    {
        std::lock_guard guard(m_serialsLock);
        if (m_serials.contains(key))
            return;
        // A known serial returned above and keeps its place, so age counts from when a serial was
        // first remembered, not from its last use.
        m_serials.append(key);
        while (m_serials.size() > kMaxSerials)
            m_serials.removeFirst();
        serials = m_serials;
    }
    // Written from the copy after the lock is released, so the watch's question about a serial
    // does not wait for the settings.
    QSettings().setValue(kSerialsKey, serials);
}

CableLink::~CableLink() {
    // The watches' threads end first, then nothing more is delivered here.
    m_benches.reset();
    m_usb.reset();
    m_phones.reset();
    {
        std::lock_guard guard(m_poster->lock);
        m_poster->target = nullptr;
    }
    for (auto& [key, entry] : m_links)
        if (entry.wire.close)
            entry.wire.close();
    // The channels are left alone: the host's features outlive its messenger at the very end.
}

void CableLink::log(const QString& text) const {
    if (m_options.log)
        m_options.log(text);
    else
        velkLog(text);
}

void CableLink::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    if (call.method == QLatin1String("confirm")) {
        result.success(confirm(call.argumentMap()));
        return;
    }
    if (call.method != QLatin1String("serve")) {
        result.notImplemented();
        return;
    }
    // Answered before the arguments are looked at: a port that cannot be served is still answered
    // with success.
    result.success();
    serve(call.argumentMap());
}

bool CableLink::confirm(const QVariantMap& arguments) {
    // The library answered over the phone's port with the certificate pinned for a paired
    // device: only then is the phone's claimed id trusted, and only when it is that device's.
    const QVariant port = arguments.value(QStringLiteral("port"));
    const bool whole = port.typeId() == QMetaType::Int || port.typeId() == QMetaType::LongLong;
    const QString fp = cableString(arguments, QStringLiteral("fp"));
    const QString id = cableString(arguments, QStringLiteral("id"));
    if (!whole || fp.isEmpty() || id.isEmpty())
        return false;
    for (auto& [key, entry] : m_links) {
        if (entry.wire.port == 0 || qint64(entry.wire.port) != port.toLongLong())
            continue;
        // Kept even when the phone's hello has not come yet. This call then returns false, but
        // helloCame() checks again and registers the id without a second confirm. The fingerprint
        // is compared without regard to case, the id exactly.
        entry.proven = std::make_pair(fp.toLower(), id);
        remember(entry);
        if (!proves(entry)) {
            log(QStringLiteral("VelkCable: the phone on port %1 claims a device it did not prove").arg(entry.wire.port));
            return false;
        }
        return true;
    }
    return false;
}

bool CableLink::proves(const Entry& entry) {
    if (!entry.peer || !entry.proven)
        return false;
    const QString id = cableString(*entry.peer, QStringLiteral("id"));
    return !id.isEmpty() && id == entry.proven->second
           && cableString(*entry.peer, QStringLiteral("fp")).toLower() == entry.proven->first;
}

void CableLink::serve(const QVariantMap& arguments) {
    const QVariant port = arguments.value(QStringLiteral("port"));
    const bool whole = port.typeId() == QMetaType::Int || port.typeId() == QMetaType::LongLong;
    // A missing port or one of another type becomes 0, and so does one out of range, such as
    // 70000.
    const qint64 value = whole ? port.toLongLong() : 0;
    // Only a port this device can listen on is served; anything else refuses every stream.
    m_servePort->store(value > 0 && value <= 65535 ? int(value) : 0);
    m_identity = {{QStringLiteral("fp"), cableString(arguments, QStringLiteral("fp"))},
                  {QStringLiteral("id"), cableString(arguments, QStringLiteral("id"))},
                  {QStringLiteral("name"), cableString(arguments, QStringLiteral("name"))}};
    // Cables already open are told the new identity; later ones get it from attach().
    for (auto& [key, entry] : m_links)
        entry.wire.mux->replaceHello(helloFor(*entry.wire.mux));
}

QString CableLink::helloFor(const CableMux& mux) const {
    // The identity goes in first, so the fixed words below win over an equal key. The session
    // differs by multiplexer, which is why the text is built for each one.
    QJsonObject hello = QJsonObject::fromVariantMap(m_identity);
    hello.insert(QStringLiteral("v"), 1);
    // The phone's companion tells a computer from another phone by this word.
    hello.insert(QStringLiteral("role"), QStringLiteral("mac"));
    hello.insert(QStringLiteral("session"), mux.session());
    return QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact));
}

void CableLink::attach(CableWire link, const QString& key, bool remembers) {
    if (!link.mux)
        return;
    // The same device plugged in again replaces its old cable. The old entry leaves the table
    // first, and its "down" goes out before the new cable can report "up".
    if (auto old = m_links.find(key); old != m_links.end()) {
        Entry previous = std::move(old->second);
        m_links.erase(old);
        down(previous);
        if (previous.wire.close)
            previous.wire.close();
    }
    // Tells cables with the same key apart. If a key was attached as 1 and again as 2, a late
    // report carrying 1 no longer matches and does nothing.
    const std::uint64_t serial = ++m_linkCount;
    // Copied out first, because the link is moved into the table below.
    const std::shared_ptr<CableMux> mux = link.mux;
    const std::uint16_t port = link.port;
    m_links[key] = Entry{std::move(link), std::nullopt, serial, remembers, std::nullopt};

    const std::weak_ptr<Poster> poster = m_poster;
    mux->onHello = [poster, key, serial, this](const QString& text) {
        if (const auto live = poster.lock())
            live->post([this, key, serial, text] { helloCame(key, serial, text); });
    };
    // Fast audio from a phone that has not proved its id yet has no player to go to: dropped.
    // The multiplexer is named by address only (holding it here would keep it alive for ever).
    mux->onAudio = [proven = std::weak_ptr<ProvenIds>(m_proven), audio = m_options.audio,
                    self = mux.get()](const QByteArray& packet) {
        const auto ids = proven.lock();
        if (!ids || !audio)
            return;
        QString peer;
        {
            // Held for the search alone; the audio function runs after it is released, so it does
            // not hold up muxForId() or remember().
            std::lock_guard guard(ids->lock);
            for (const auto& [id, candidate] : ids->byId)
                if (candidate.get() == self)
                    peer = id;
        }
        if (!peer.isEmpty())
            audio(packet, peer);
    };
    // Silence is not the end: the entry and its proof stay, and a later hello brings the cable up
    // again.
    mux->onSilent = [poster, key, serial, this] {
        if (const auto live = poster.lock())
            live->post([this, key, serial] { silent(key, serial); });
    };
    const auto logLine = m_options.log ? m_options.log : std::function<void(const QString&)>(velkLog);
    mux->onDown = [poster, key, serial, this, logLine](const QString& reason) {
        logLine(QStringLiteral("VelkCable: cable down: ") + reason);
        if (const auto live = poster.lock())
            live->post([this, key, serial] { ended(key, serial); });
    };
    // Started after the callbacks are set, so an early hello or end is not missed.
    mux->start(helloFor(*mux));
    log(QStringLiteral("VelkCable: cable open, port %1").arg(port));
    // A cable that went before its link came here told nobody: it ends now. (Ended twice, by
    // its own report too, is ended once.)
    if (mux->isClosed())
        ended(key, serial);
}

// Null when the cable is gone or another has taken its key. The pointer holds until that entry is
// erased.
CableLink::Entry* CableLink::find(const QString& key, std::uint64_t serial) {
    const auto it = m_links.find(key);
    return it != m_links.end() && it->second.serial == serial ? &it->second : nullptr;
}

void CableLink::helloCame(const QString& key, std::uint64_t serial, const QString& text) {
    Entry* entry = find(key, serial);
    if (!entry)
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An unreadable hello clears the earlier one, so remember() withdraws the id and up() sends
    // nothing.
    entry->peer = error.error == QJsonParseError::NoError && document.isObject()
                      ? std::optional<QVariantMap>(document.object().toVariantMap())
                      : std::nullopt;
    remember(*entry);
    // An accessory without a serial number gets a new key each time, which would never match.
    if (entry->remembers && QUuid::fromString(key).isNull())
        rememberSerial(key);
    up(*entry);
}

void CableLink::silent(const QString& key, std::uint64_t serial) {
    if (Entry* entry = find(key, serial))
        down(*entry);
}

void CableLink::ended(const QString& key, std::uint64_t serial) {
    const auto it = m_links.find(key);
    if (it == m_links.end() || it->second.serial != serial)
        return;
    // Taken out of the table before anything is reported or closed, so a second report of the same
    // end finds nothing.
    Entry entry = std::move(it->second);
    m_links.erase(it);
    down(entry);
    if (entry.wire.close)
        entry.wire.close();
}

void CableLink::remember(const Entry& entry) {
    std::lock_guard guard(m_proven->lock);
    auto& byId = m_proven->byId;
    // Drops what this multiplexer was registered under, then adds it again if its proof still
    // holds, so it never has two ids. When two cables prove the same id the later one takes it,
    // and the earlier one's end leaves that registration alone, since entries are matched by
    // multiplexer.
    for (auto it = byId.begin(); it != byId.end();)
        it = it->second == entry.wire.mux ? byId.erase(it) : std::next(it);
    if (proves(entry))
        byId[entry.proven->second] = entry.wire.mux;
}

std::shared_ptr<CableMux> CableLink::muxForId(const QString& id) const {
    std::lock_guard guard(m_proven->lock);
    const auto it = m_proven->byId.find(id);
    // The closed check covers the time between a cable's end and the moment its queued report
    // clears the table.
    if (it == m_proven->byId.end() || it->second->isClosed())
        return nullptr;
    return it->second;
}

void CableLink::up(const Entry& entry) {
    if (!entry.peer)
        return;
    const QVariantMap& peer = *entry.peer;
    const QString fp = cableString(peer, QStringLiteral("fp"));
    // Without a fingerprint the listener is told nothing, though the cable stays open and in the
    // table.
    if (fp.isEmpty())
        return;
    QVariantMap event{{QStringLiteral("type"), QStringLiteral("up")},
                      {QStringLiteral("fp"), fp},
                      {QStringLiteral("port"), int(entry.wire.port)}};
    for (const QString& key : {QStringLiteral("id"), QStringLiteral("name")})
        if (isCableString(peer, key))
            event.insert(key, peer.value(key));
    send(std::move(event));
}

void CableLink::down(Entry& entry) {
    QVariantMap event{{QStringLiteral("type"), QStringLiteral("down")}};
    // Read before the hello is cleared below. A cable that never sent one, or was already reported
    // silent, gives a "down" without a fingerprint.
    if (entry.peer && isCableString(*entry.peer, QStringLiteral("fp")))
        event.insert(QStringLiteral("fp"), entry.peer->value(QStringLiteral("fp")));
    entry.peer.reset();
    remember(entry);
    send(std::move(event));
}

void CableLink::send(QVariantMap event) {
    // Events sent while nobody listens are lost; for "up" the listener's arrival makes up for it.
    if (m_sink)
        m_sink->success(event);
}

} // namespace parvolan::cable
