/*
 * Announces one service and browses for one service type through the Avahi client library, on Qt's
 * event loop. A call stores its wish in publication or browse; applyPublication and applyBrowse
 * turn the wishes into Avahi objects, run by applyWanted on a call or retry and by onClient once
 * the daemon runs. Both return early when their work is already done, so these paths may overlap.
 * Browse events fill the present set, its entries are resolved, and onResolved hands the results
 * to the caller. When the daemon goes away the client and its handles are dropped, while the
 * wishes stay for the next one.
 */
#include "app/services/file_server/avahi_mdns.h"

#include "app/core/log/logging_service.h"
#include "app/services/file_server/avahi_qt_poll.h"
#include "app/services/file_server/avahi_txt.h"

#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <set>
#include <tuple>

namespace parvolan {

namespace {

const QString kAvahiTag = QStringLiteral("DeviceDiscoveryService");

// Without a system bus the client cannot even wait for a daemon: it is made again this often.
constexpr int kRetryMs = 60'000;

// A browse reports a service once, when it appears; the table of found devices forgets what it
// has not heard of for a while, so the services still present are resolved again this often.
constexpr int kRefreshMs = 120'000;

QString avahiError(int code) {
    return QString::fromUtf8(avahi_strerror(code));
}

// The wanted announcement, kept apart from the client so that it outlives dropClient. rename
// changes the name in place, so a later daemon is given the changed name too.
struct Publication {
    QString name;
    QByteArray type;
    quint16 port = 0;
    MdnsTxt txt;
};

// gone may be empty and is then skipped; found is called without a check, so it must hold a
// function.
struct Browse {
    QByteArray type;
    std::function<void(const MdnsService&)> found;
    std::function<void(const QString& name)> gone;
};

// One service the browse reports present, as Avahi names it for a resolve.
struct Present {
    // These fields are what a resolve needs, so refreshPresent can ask again without waiting for a
    // new browse event.
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    QByteArray name;
    QByteArray type;
    QByteArray domain;
    // All five fields count, so one service seen on two interfaces makes two entries. onBrowse
    // relies on that to notice when the last one leaves.
    bool operator<(const Present& other) const {
        return std::tie(interface, protocol, name, type, domain) <
               std::tie(other.interface, other.protocol, other.name, other.type, other.domain);
    }
};

} // namespace

// The group, browser and resolver pointers belong to the client and are valid only while it lives,
// so they are cleared together with it. Avahi's callbacks get the address of this object as their
// userdata.
struct AvahiMdns::Private {
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // Resolvers still waiting for an answer: onResolved takes its own out, and stopBrowsing frees
    // the rest.
    std::set<AvahiServiceResolver*> resolvers;
    std::set<Present> present;
    std::optional<Publication> publication;
    std::optional<Browse> browse;
    // Set by the first report of a missing daemon and cleared when one runs, so one outage gives
    // one line in the log.
    bool saidMissing = false;
    // Also the context object of the deferred calls below: it dies with this object, and a call
    // still pending is then dropped instead of running on a freed pointer.
    QTimer refresh;
    QTimer retry;

    // The client goes before the members do, since its callbacks use them.
    ~Private() { dropClient(); }

    // True means that a client exists, not that a daemon runs; the apply methods check the state
    // themselves. onClient can run before avahi_client_new returns, while the member is still
    // null, which is why it passes on its own AvahiClient pointer.
    bool ensureClient() {
        if (client)
            return true;
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL a missing daemon is no error: the client waits in the
        // connecting state and onClient hears when one runs.
        client = avahi_client_new(qtAvahiPoll(), AVAHI_CLIENT_NO_FAIL, &Private::onClient, this, &error);
        if (!client) {
            sayMissing(avahiError(error));
            // The timer leads through applyWanted back to this method, until a client is made and
            // the timer stopped.
            retry.start(kRetryMs);
            return false;
        }
        retry.stop();
        return true;
    }

    void sayMissing(const QString& why) {
        if (saidMissing)
            return;
        saidMissing = true;
        LoggingService::warning(
            QStringLiteral("No mDNS daemon is reachable (%1); this computer is announced once one runs").arg(why),
            kAvahiTag);
    }

    // Frees the client with everything Avahi made under it.
    void dropClient() {
        refresh.stop();
        if (!client)
            return;
        avahi_client_free(client);
        // The pointers below dangle once the client is freed, so they are only forgotten; freeing
        // one of them here would be a double free.
        client = nullptr;
        group = nullptr;
        browser = nullptr;
        resolvers.clear();
        present.clear();
    }

    void stopIfIdle() {
        // The client is shared, so it stays while either wish remains. The retry timer must stop
        // as well, or it would make a client that nothing needs.
        if (!publication && !browse) {
            retry.stop();
            dropClient();
        }
    }

    // What is wanted is kept while no client can be made, and applied once one can.
    void applyWanted() {
        if (!ensureClient())
            return;
        // If the daemon already runs, onClient may have done both during ensureClient, and these
        // calls change nothing. If it does not run yet, both return and onClient does the work
        // later.
        applyPublication(client);
        applyBrowse(client);
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        switch (state) {
        // Reached on the first connection and again after a collision or a new registration. By
        // then the group has been reset, so the service is added anew, while an existing browser
        // is kept.
        case AVAHI_CLIENT_S_RUNNING:
            self->saidMissing = false;
            self->applyPublication(c);
            self->applyBrowse(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes; the service is added again once the daemon runs.
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->sayMissing(QStringLiteral("no daemon"));
            break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: a fresh client waits for the next one. Not from inside
                // the client's own callback.
                QTimer::singleShot(0, &self->refresh, [self] {
                    self->dropClient();
                    // The wishes may have been withdrawn before this runs. Making the client is
                    // enough, as its onClient applies them once the daemon is there.
                    if (self->publication || self->browse) {
                        self->ensureClient();
                    }
                });
            } else {
                // Other failures are only logged; the client and the wishes stay as they are.
                LoggingService::error(QStringLiteral("mDNS client failed: ") + avahiError(avahi_client_errno(c)),
                                      kAvahiTag);
            }
            break;
        }
    }

    void applyPublication(AvahiClient* c) {
        if (!publication || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING)
            return;
        // The group is reused: onClient and rename empty it with a reset rather than free it.
        if (!group) {
            group = avahi_entry_group_new(c, &Private::onGroup, this);
            if (!group) {
                LoggingService::error(QStringLiteral("Failed to register mDNS service: ") +
                                          avahiError(avahi_client_errno(c)),
                                      kAvahiTag);
                return;
            }
        }
        // A group with entries has been filled before, and adding the service again would collide
        // with itself. Only a new or a reset group gets past this.
        if (!avahi_entry_group_is_empty(group))
            return;
        AvahiStringList* txt = nullptr;
        // Each value goes in with its length, so it may contain zero bytes. Every add returns the
        // new head of the list, and a null list is an empty one.
        for (const auto& [key, value] : publication->txt)
            txt = avahi_string_list_add_pair_arbitrary(txt, key.toUtf8().constData(),
                                                       reinterpret_cast<const uint8_t*>(value.constData()),
                                                       static_cast<size_t>(value.size()));
        const QByteArray name = publication->name.toUtf8();
        int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), name.constData(),
                                                          publication->type.constData(), nullptr, nullptr,
                                                          publication->port, txt);
        // Avahi does not take over the list, so it is freed before the result is looked at, on
        // success and failure alike.
        avahi_string_list_free(txt);
        // This result means that the local daemon already holds the name. A clash with another
        // computer shows up later, as a state in onGroup.
        if (result == AVAHI_ERR_COLLISION) {
            rename();
            return;
        }
        // Nothing is announced before the commit, and its outcome arrives in onGroup.
        if (result >= 0)
            result = avahi_entry_group_commit(group);
        if (result < 0)
            LoggingService::error(QStringLiteral("Failed to register mDNS service: ") + avahiError(result), kAvahiTag);
    }

    // Another machine holds the name: take the next free form of it ("Name #2").
    void rename() {
        // Each call goes on from the current name: "Desk" becomes "Desk #2", then "Desk #3". The
        // string is allocated by Avahi and must go back through avahi_free.
        char* next = avahi_alternative_service_name(publication->name.toUtf8().constData());
        LoggingService::warning(QStringLiteral("mDNS name %1 is taken, now %2")
                                    .arg(publication->name, QString::fromUtf8(next)),
                                kAvahiTag);
        publication->name = QString::fromUtf8(next);
        avahi_free(next);
        // The old entry has to leave first, as applyPublication returns on a group that is not
        // empty. If the new name collides as well, the way leads back here.
        if (group)
            avahi_entry_group_reset(group);
        if (client)
            applyPublication(client);
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            LoggingService::info(QStringLiteral("mDNS service established: ") + self->publication.value_or(Publication()).name,
                                 kAvahiTag);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            if (self->publication) {
                // Not from inside the group's own callback: the reset changes its state.
                QTimer::singleShot(0, &self->refresh, [self] {
                    // The announcement may have been withdrawn since the collision, and rename
                    // reads it without a check.
                    if (self->publication)
                        self->rename();
                });
            }
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            LoggingService::error(QStringLiteral("Failed to register mDNS service: ") +
                                      avahiError(avahi_client_errno(avahi_entry_group_get_client(g))),
                                  kAvahiTag);
            break;
        default:
            break;
        }
    }

    void applyBrowse(AvahiClient* c) {
        if (!browse || browser || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING)
            return;
        // IPv4 only: the table's addresses are written into plain "http://address:port" URLs.
        browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, browse->type.constData(), nullptr,
                                            AvahiLookupFlags(0), &Private::onBrowse, this);
        if (!browser) {
            LoggingService::error(QStringLiteral("Failed to start discovery: ") + avahiError(avahi_client_errno(c)),
                                  kAvahiTag);
            return;
        }
        // Runs only alongside a browser; dropClient and stopBrowsing both stop it.
        refresh.start(kRefreshMs);
    }

    static void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        // Avahi passes null strings with events that concern no single service, such as a failure;
        // they become empty here.
        const Present service{interface, protocol, QByteArray(name ? name : ""), QByteArray(type ? type : ""),
                              QByteArray(domain ? domain : "")};
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // This program's own announcement is not another computer.
            if (flags & AVAHI_LOOKUP_RESULT_OUR_OWN)
                return;
            self->present.insert(service);
            self->resolve(avahi_service_browser_get_client(b), service);
            break;
        case AVAHI_BROWSER_REMOVE: {
            self->present.erase(service);
            // A service seen on two interfaces or protocols has left only when the last goes.
            const bool stillHere = std::any_of(self->present.begin(), self->present.end(),
                                               [&](const Present& p) { return p.name == service.name; });
            // With "Desk" on interfaces 2 and 3, losing 2 leaves the entry for 3 and nothing is
            // reported; losing 3 as well calls gone.
            if (!stillHere && self->browse && self->browse->gone) {
                // Copied because gone may call stopBrowse, which would destroy the stored function
                // while it runs.
                const auto gone = self->browse->gone;
                gone(QString::fromUtf8(service.name));
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            LoggingService::error(QStringLiteral("mDNS browse failed: ") +
                                      avahiError(avahi_client_errno(avahi_service_browser_get_client(b))),
                                  kAvahiTag);
            break;
        default:
            break;
        }
    }

    // Starts one lookup, answered in onResolved, and asks for an IPv4 address whatever protocol
    // the service was seen on. If it cannot start, the service stays in present and the next
    // refresh tries again.
    void resolve(AvahiClient* c, const Present& service) {
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            c, service.interface, service.protocol, service.name.constData(), service.type.constData(),
            service.domain.constData(), AVAHI_PROTO_INET, AvahiLookupFlags(0), &Private::onResolved, this);
        if (resolver)
            resolvers.insert(resolver);
    }

    void refreshPresent() {
        if (!client || !browser)
            return;
        for (const Present& service : present)
            resolve(client, service);
    }

    static void onResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                           uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        // A resolver serves for one answer, found or failed. It leaves the set first, so that
        // stopBrowsing cannot free it a second time.
        self->resolvers.erase(r);
        if (event == AVAHI_RESOLVER_FOUND && self->browse && address) {
            MdnsService service;
            service.name = QString::fromUtf8(name ? name : "");
            char text[AVAHI_ADDRESS_STR_MAX];
            service.addresses.append(QString::fromLatin1(avahi_address_snprint(text, sizeof text, address)));
            if (port != 0)
                service.port = port;
            service.txt = avahiTxtEntries(txt);
            // The function is copied and the resolver freed before the call, because found may
            // call stopBrowse. That drops the stored function and, if nothing is published, the
            // client with all its resolvers.
            const auto found = self->browse->found;
            avahi_service_resolver_free(r);
            found(service);
            return;
        }
        avahi_service_resolver_free(r);
    }

    void stopBrowsing() {
        // The client may live on for a publication, so each handle is freed by itself. After
        // dropClient they are all empty and this does nothing.
        refresh.stop();
        for (AvahiServiceResolver* resolver : resolvers)
            avahi_service_resolver_free(resolver);
        resolvers.clear();
        present.clear();
        if (browser)
            avahi_service_browser_free(browser);
        browser = nullptr;
    }
};

AvahiMdns::AvahiMdns()
    : d(std::make_shared<Private>()) {
    // A raw pointer, because a shared_ptr held by a timer inside Private would keep Private alive
    // for good. The timers are its members, so they cannot outlast the pointer.
    QObject::connect(&d->refresh, &QTimer::timeout, [raw = d.get()] { raw->refreshPresent(); });
    QObject::connect(&d->retry, &QTimer::timeout, [raw = d.get()] { raw->applyWanted(); });
}

AvahiMdns::~AvahiMdns() = default;

bool AvahiMdns::publish(const QString& name, const QString& type, quint16 port, const MdnsTxt& txt) {
    // One announcement at a time; the first must be withdrawn before another is accepted. True
    // means the wish was taken, not that the service is announced yet.
    if (d->publication)
        return false;
    d->publication = Publication{name, type.toUtf8(), port, txt};
    d->applyWanted();
    return true;
}

void AvahiMdns::unpublish() {
    // Withdrawn first, so that a rename still waiting in the event loop finds nothing to do.
    d->publication.reset();
    if (d->group)
        avahi_entry_group_free(d->group);
    d->group = nullptr;
    d->stopIfIdle();
}

bool AvahiMdns::browse(const QString& type, std::function<void(const MdnsService&)> found,
                       std::function<void(const QString& name)> gone) {
    if (d->browse)
        return false;
    d->browse = Browse{type.toUtf8(), std::move(found), std::move(gone)};
    d->applyWanted();
    return true;
}

void AvahiMdns::stopBrowse() {
    d->browse.reset();
    d->stopBrowsing();
    d->stopIfIdle();
}

} // namespace parvolan
