#pragma once

#include "app/services/cast/cast_target.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// One receiver a multicast DNS browse resolved: its service name, its addresses as text, its
// port and its TXT record (a key without "=" has no value).
struct CastAnnouncement {
    QString name;
    QStringList addresses;
    std::optional<quint16> port;
    QList<QPair<QString, std::optional<QByteArray>>> txt;
};

// The multicast DNS browse the finder runs on: the program hands in the system's, tests their own.
class CastBrowser {
public:
    virtual ~CastBrowser() = default;
    // Browses `type`, reports every service it resolves to `found` and the name of every one that
    // left to `gone`; false when the browse cannot start.
    virtual bool browse(const QString& type, std::function<void(const CastAnnouncement&)> found,
                        std::function<void(const QString& name)> gone) = 0;
    virtual void stopBrowse() = 0;
};

// Finds cast receivers on the local network by multicast DNS and lists them as cast targets.
class ChromecastFinder : public QObject {
    Q_OBJECT
public:
    static inline const QString kServiceType = QStringLiteral("_googlecast._tcp");

    explicit ChromecastFinder(std::shared_ptr<CastBrowser> browser, QObject* parent = nullptr);
    ~ChromecastFinder() override;

    // Starts the browse; nothing while it runs. A browse that cannot start is tried again at the
    // next call.
    void look();
    // Stops the browse; the list found so far stays. A receiver that leaves while it runs leaves
    // the list.
    void stop();
    bool isLooking() const { return m_looking; }
    // The receivers found, sorted by name (case-insensitively).
    const QList<CastTarget>& found() const { return m_found; }

    // The target a resolved service stands for; none without an IPv4 address or a port.
    static std::optional<CastTarget> targetOf(const CastAnnouncement& service);

signals:
    void foundChanged(const QList<parvolan::CastTarget>& found);

private:
    void add(const CastAnnouncement& service);
    void remove(const QString& serviceName);
    void publish();

    std::shared_ptr<CastBrowser> m_browser;
    bool m_looking = false;
    QHash<QString, CastTarget> m_targets;
    // Which receiver each service name announced: a receiver leaves by its service's name.
    QHash<QString, QString> m_idOfService;
    QList<CastTarget> m_found;
    // Raised by stop(): what a browse reports after it does not count.
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

} // namespace parvolan
