#pragma once

#include "host/cable_bench_requests.h"
#include "host/native_registry.h"
#include "host/transport/cable_mux.h"
#include "host/transport/cable_usb_watch.h"
#include "host/transport/phone_cable.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace parvolan::cable {

// One cable to a phone as the link service keeps it: its multiplexer, the loopback port through
// which the library reaches the phone's peer server, and how to end it.
struct CableWire {
    std::shared_ptr<CableMux> mux;
    std::uint16_t port = 0;
    std::function<void()> close;
};

// The host's cable service on "parvolan/cable" and "parvolan/cable/events": it learns from the
// library where its peer server listens and who this device is, greets every phone on a cable
// with that, tells the library which phones are up or down, and connects every stream a phone
// opens to the library's peer server on the loopback address.
//
// All of its state lives on the thread it was made on (the window's thread); the multiplexers'
// and the phone client's threads only post their news there.
class CableLink : public NativeFeature {
public:
    struct Options {
        // The phone multiplexer daemon's socket; an empty path keeps the phone client off.
        QString usbmuxdSocket = QStringLiteral("/var/run/usbmuxd");
        std::uint16_t phonePort = 45690;
        // Switch Android phones into accessory mode and link them over USB.
        bool watchUsb = false;
        // Where other programs of this user ask for speed tests; none: nobody can.
        std::optional<QDBusConnection> benchBus;
        PhoneCable::Options phones;     // its socket path and port are taken from above
        CableMux::Options mux;          // for every link's multiplexer
        std::function<void(const QString&)> log; // the native log when empty
        // Where a phone's fast audio packets go, with the id it proved as the peer; on the link's
        // reading thread, the packet lives only for the call. None: they are dropped.
        std::function<void(const QByteArray& packet, const QString& peer)> audio;
    };

    // The daemon socket the host uses: the setting "ParvolanCable.usbmuxd", else the system's.
    static QString configuredSocket();

    CableLink(toolkit::BinaryMessenger& messenger, Options options);
    ~CableLink() override;

    // Takes a link made elsewhere (the phone client or the accessory watch) under `key`; a link
    // still open under the same key is closed first. With `remembers`, a key whose phone greeted
    // is kept, so that phone is switched into accessory mode each time it comes.
    void attach(CableWire link, const QString& key, bool remembers = false);
    // The accessory keys whose phone greeted at least once, oldest first.
    QStringList rememberedSerials() const;
    // The multiplexer of the phone whose hello carried `id`, once the library confirmed that the
    // phone behind its port proved the key paired with that id; none before, or once it closed.
    std::shared_ptr<CableMux> muxForId(const QString& id) const;
    // What streams from phones connect to; 0 until the library served.
    int servePort() const { return m_servePort->load(); }
    // This device's hello for a multiplexer.
    QString helloFor(const CableMux& mux) const;

private:
    struct Entry {
        CableWire wire;
        std::optional<QVariantMap> peer;
        std::uint64_t serial = 0; // tells this link from a later one under the same key
        bool remembers = false;
        // The key and id the library saw this phone prove over its port; a hello that claims
        // anything else is not trusted with the id.
        std::optional<std::pair<QString, QString>> proven;
    };
    struct Poster;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);
    void serve(const QVariantMap& arguments);
    bool confirm(const QVariantMap& arguments);
    void helloCame(const QString& key, std::uint64_t serial, const QString& text);
    void silent(const QString& key, std::uint64_t serial);
    void ended(const QString& key, std::uint64_t serial);
    void remember(const Entry& entry);
    static bool proves(const Entry& entry);
    void up(const Entry& entry);
    void down(Entry& entry);
    void send(QVariantMap event);
    Entry* find(const QString& key, std::uint64_t serial);
    void log(const QString& text) const;
    void rememberSerial(const QString& key);
    void cableBench(int mb);
    void watchUsb();

    const Options m_options;
    toolkit::MethodChannel m_methods;
    toolkit::EventChannel m_events;
    std::optional<toolkit::EventSink> m_sink;
    std::shared_ptr<std::atomic<int>> m_servePort = std::make_shared<std::atomic<int>>(0);
    QVariantMap m_identity;
    std::map<QString, Entry> m_links;
    std::uint64_t m_linkCount = 0;

    // Shared with the multiplexers' reading threads, which find the id behind their link in it.
    struct ProvenIds {
        mutable std::mutex lock;
        std::map<QString, std::shared_ptr<CableMux>> byId;
    };
    std::shared_ptr<ProvenIds> m_proven = std::make_shared<ProvenIds>();

    mutable std::mutex m_serialsLock; // the USB watch reads them on its own thread
    QStringList m_serials;

    std::unique_ptr<QObject> m_context; // where other threads' news is delivered
    std::shared_ptr<Poster> m_poster;
    std::unique_ptr<PhoneCable> m_phones;
    std::unique_ptr<CableUsbWatch> m_usb;
    std::unique_ptr<CableBenchRequests> m_benches;
};

} // namespace parvolan::cable
