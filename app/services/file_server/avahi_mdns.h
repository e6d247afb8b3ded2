#pragma once

// Multicast DNS through the Avahi daemon. The daemon (or the system bus) may be missing or come
// and go: the wanted publication and browse are accepted, kept and applied whenever a daemon is
// there, and its absence is said once, not at every start.

#include "app/services/file_server/mdns.h"

#include <memory>

namespace parvolan {

class AvahiMdns : public MdnsFacility {
public:
    AvahiMdns();
    ~AvahiMdns() override;

    bool publish(const QString& name, const QString& type, quint16 port, const MdnsTxt& txt) override;
    void unpublish() override;
    bool browse(const QString& type, std::function<void(const MdnsService&)> found,
                std::function<void(const QString& name)> gone) override;
    void stopBrowse() override;

    struct Private;

private:
    std::shared_ptr<Private> d;
};

} // namespace parvolan
