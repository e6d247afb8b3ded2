/*
 * Replaces the daemon with plain members: one flag decides whether publish and browse succeed, and
 * a service is reported only when the test calls find, within that call.
 */
#pragma once

// A multicast DNS facility a test drives: it records what is published and hands the test the
// browse's report function.

#include "app/services/file_server/mdns.h"

#include <optional>

namespace parvolan::test {

class FakeMdns : public MdnsFacility {
public:
    struct Published {
        QString name;
        QString type;
        quint16 port = 0;
        MdnsTxt txt;
    };

    bool publish(const QString& name, const QString& type, quint16 port, const MdnsTxt& txt) override {
        // Counted before the refusal, so refused attempts show too.
        ++publishCalls;
        if (refuse)
            return false;
        published = Published{name, type, port, txt};
        return true;
    }
    // Emptying the optional lets a test tell "withdrawn" from "published".
    void unpublish() override { published.reset(); }
    bool browse(const QString& type, std::function<void(const MdnsService&)> found,
                std::function<void(const QString& name)> left) override {
        if (refuse)
            return false;
        browsedType = type;
        report = std::move(found);
        reportGone = std::move(left);
        return true;
    }
    void stopBrowse() override {
        // Dropping the callbacks makes a later find do nothing, as before the first browse.
        report = nullptr;
        reportGone = nullptr;
    }

    // Calls straight into the service, so its table can be checked as soon as this returns.
    void find(const MdnsService& service) const {
        if (report)
            report(service);
    }

    bool refuse = false;
    int publishCalls = 0;
    std::optional<Published> published;
    QString browsedType;
    std::function<void(const MdnsService&)> report;
    std::function<void(const QString& name)> reportGone;
};

} // namespace parvolan::test
