/*
 * Keeps a sorted list of cast receivers from the announcements of a browser. Between look and
 * stop, add and remove update two maps, receivers by id and ids by service name, and publish
 * rebuilds the list from the first. Each browse remembers the generation it began in, and stop
 * moves that number on, so callbacks from an ended browse are ignored.
 */
#include "app/services/cast/chromecast_finder.h"

#include "app/core/log/logging_service.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

ChromecastFinder::ChromecastFinder(std::shared_ptr<CastBrowser> browser, QObject* parent)
    : QObject(parent), m_browser(std::move(browser)) {}

ChromecastFinder::~ChromecastFinder() {
    stop();
}

void ChromecastFinder::look() {
    if (m_looking || !m_browser)
        return;
    const QPointer<ChromecastFinder> self(this);
    const std::weak_ptr<int> generation = m_generation;
    const int now = *m_generation;
    // True while the finder lives and its browse has not been stopped. A browse begun at
    // generation 3 goes quiet once stop makes it 4, even if a new look is already running.
    const auto reporting = [self, generation, now] {
        const std::shared_ptr<int> current = generation.lock();
        return self && current && *current == now;
    };
    const bool started = m_browser->browse(
        kServiceType,
        [self, reporting](const CastAnnouncement& service) {
            if (reporting())
                self->add(service);
        },
        [self, reporting](const QString& name) {
            if (reporting())
                self->remove(name);
        });
    if (!started) {
        LoggingService::warning(QStringLiteral("Cast devices could not be looked for: the browse did not start"),
                                QStringLiteral("Cast"));
        return;
    }
    // Set only after a successful start, so a failed browse leaves the next look free to try
    // again.
    m_looking = true;
}

void ChromecastFinder::stop() {
    if (!m_looking)
        return;
    m_looking = false;
    // Moved on before the browse is stopped, so removals reported during the stop do not empty the
    // list; receivers already found stay in it.
    ++*m_generation;
    if (m_browser)
        m_browser->stopBrowse();
}

std::optional<CastTarget> ChromecastFinder::targetOf(const CastAnnouncement& service) {
    std::optional<QHostAddress> host;
    for (const QString& text : service.addresses) {
        const QHostAddress address(text);
        // The first IPv4 address wins. IPv6 addresses and text that is no address are passed over,
        // and with none left the announcement gives no target.
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            host = address;
            break;
        }
    }
    if (!host || !service.port)
        return std::nullopt;
    QHash<QString, QString> txt;
    for (const auto& [key, value] : service.txt) {
        // The first entry of a key counts, as a resolver reads the record.
        if (!txt.contains(key))
            txt.insert(key, value ? QString::fromUtf8(*value) : QString());
    }
    // An empty value counts as missing, so the fallbacks below apply to it too.
    const auto text = [&txt](const char* key) -> std::optional<QString> {
        const QString value = txt.value(QLatin1String(key));
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    bool parsed = false;
    const int capabilities = txt.value(QStringLiteral("ca")).toInt(&parsed, 10);
    const std::optional<QString> model = text("md");
    CastTarget target;
    // Without an "id" entry the service name identifies the receiver, and failing that its
    // address.
    target.id = text("id").value_or(service.name.isEmpty() ? host->toString() : service.name);
    target.name = text("fn").value_or(service.name.isEmpty() ? QStringLiteral("Cast device") : service.name);
    target.kind = CastKind::chromecast;
    target.model = model;
    target.host = host;
    target.port = *service.port;
    // Bit 1 stands for pictures and bit 4 for sound: "5" gives both, "4" sound only. If the entry
    // is missing or no number, sound is assumed, and pictures too unless the model is a group.
    target.pictures = parsed ? (capabilities & 1) != 0 : model.value_or(QString()) != QLatin1String("Google Cast Group");
    target.sound = parsed ? (capabilities & 4) != 0 : true;
    target.splits = false;
    return target;
}

void ChromecastFinder::add(const CastAnnouncement& service) {
    const std::optional<CastTarget> target = targetOf(service);
    if (!target)
        return;
    // A repeated announcement replaces the entry with the same id, so a new name or port takes
    // effect without a duplicate.
    m_targets.insert(target->id, *target);
    m_idOfService.insert(service.name, target->id);
    publish();
}

void ChromecastFinder::remove(const QString& serviceName) {
    const auto found = m_idOfService.constFind(serviceName);
    if (found == m_idOfService.cend())
        return;
    // Copied before the erase, which invalidates the iterator it is read through.
    const QString id = *found;
    m_idOfService.erase(found);
    // Another service name may still stand for the same receiver (it renamed itself).
    for (const QString& other : std::as_const(m_idOfService))
        if (other == id)
            return;
    m_targets.remove(id);
    publish();
}

void ChromecastFinder::publish() {
    QList<CastTarget> found = m_targets.values();
    std::sort(found.begin(), found.end(),
              [](const CastTarget& a, const CastTarget& b) { return a.name.toLower() < b.name.toLower(); });
    m_found = found;
    emit foundChanged(m_found);
}

} // namespace parvolan
