// Another computer's multicast DNS announcement: its service name (the first byte gives its
// length) and its TXT record in wire form (the rest), parsed by the Avahi library the daemon's
// client uses, turned into a browse's entries and read as the web server's table of neighbours
// and the cast finder read them. Every name shown or logged stays one clean line.

#include "app/core/log/logging_service.h"
#include "app/services/cast/chromecast_finder.h"
#include "app/services/file_server/avahi_txt.h"
#include "app/services/file_server/device_discovery_service.h"

#include <avahi-common/strlst.h>

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "mdns_txt_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

bool oneCleanLine(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Hands every browse's callback to the test, which plays the daemon.
class Neighbourhood : public MdnsFacility {
public:
    bool publish(const QString&, const QString&, quint16, const MdnsTxt&) override { return true; }
    void unpublish() override {}
    bool browse(const QString&, std::function<void(const MdnsService&)> found,
                std::function<void(const QString&)>) override {
        *m_found = std::move(found);
        return true;
    }
    void stopBrowse() override {}

    explicit Neighbourhood(std::function<void(const MdnsService&)>* found)
        : m_found(found) {}

private:
    std::function<void(const MdnsService&)>* m_found;
};

std::vector<QString> logged;

} // namespace

// The table's sweep runs on a timer: timers want an application object.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    LoggingService::setSink([](const LogRecord& record) { logged.push_back(record.line); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t nameLength = std::min<std::size_t>(data[0], size - 1);
    MdnsService service;
    service.name = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(nameLength));
    service.addresses = {QStringLiteral("192.168.1.20")};
    service.port = 53317;
    AvahiStringList* txt = nullptr;
    if (avahi_string_list_parse(data + 1 + nameLength, size - 1 - nameLength, &txt) == 0) {
        service.txt = avahiTxtEntries(txt);
        check(service.txt.size() <= qsizetype(avahi_string_list_length(txt)));
        avahi_string_list_free(txt);
    }

    std::function<void(const MdnsService&)> found;
    DeviceDiscoveryService discovery(std::make_unique<Neighbourhood>(&found));
    check(discovery.startDiscovery() && found);
    logged.clear();
    found(service);
    const QList<DiscoveredDevice> devices = discovery.discoveredDevices();
    check(devices.size() == 1);
    // Each value shown is one of the key's values in the record, as sent.
    const QHash<QString, QString>& metadata = devices.first().metadata;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        check(std::any_of(service.txt.cbegin(), service.txt.cend(), [&it](const auto& entry) {
            return entry.first == it.key() && entry.second && QString::fromUtf8(*entry.second) == it.value();
        }));
    }
    (void)QJsonDocument(devices.first().toJson()).toJson(QJsonDocument::Compact);
    const QString shown = peerDisplayName(service.name);
    check(oneCleanLine(shown) && !shown.contains(QLatin1Char('<')) && !shown.isEmpty());
    check(shown.toUcs4().size() <= 64);
    for (const QString& line : logged)
        check(oneCleanLine(line));

    const std::optional<CastTarget> target = ChromecastFinder::targetOf(
        CastAnnouncement{service.name, service.addresses, service.port, service.txt});
    check(target && !target->id.isEmpty() && !target->name.isEmpty());
    return 0;
}
