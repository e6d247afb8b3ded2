#pragma once

// The multicast DNS facility the web file server announces itself and finds its neighbours
// through: one published service and one browse at a time. The real one talks to the Avahi
// daemon; tests hand in their own.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvolan {

// The TXT entries of a resolved service; an entry without "=" has no value.
using MdnsTxtEntries = QList<QPair<QString, std::optional<QByteArray>>>;

// One service a browse resolved.
struct MdnsService {
    QString name;
    QStringList addresses;
    std::optional<quint16> port;
    MdnsTxtEntries txt;
};

using MdnsTxt = QList<QPair<QString, QByteArray>>;

class MdnsFacility {
public:
    virtual ~MdnsFacility() = default;
    // False when the facility refused at once; a publication it accepted may still be made
    // later (the daemon comes up) and a later failure is the facility's to log.
    virtual bool publish(const QString& name, const QString& type, quint16 port, const MdnsTxt& txt) = 0;
    virtual void unpublish() = 0;
    // Reports each service it resolves to `found`, and to `gone` the name of one that left (on
    // every interface it was seen on).
    virtual bool browse(const QString& type, std::function<void(const MdnsService&)> found,
                        std::function<void(const QString& name)> gone) = 0;
    virtual void stopBrowse() = 0;
};

} // namespace parvolan
