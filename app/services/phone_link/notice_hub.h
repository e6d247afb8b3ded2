#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/core/memory/byte_lru_cache.h"
#include "app/services/phone_link/notice_link_messages.h"
#include "app/services/phone_link/notice_store.h"
#include "app/services/phone_link/velk_notice.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parvolan {

class MessageChannel;
class SettingsStore;

// This computer's side of its own notifications: reading them and acting on them.
class LinkIO : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The host's answer to `method`; nothing when no one answers there. Fails as the host does.
    virtual Task<QVariant> call(QString method, QVariantMap arguments) = 0;

signals:
    // {"event": "allowed"}, {"event": "posted", "notice": map}, {"event": "removed", "key"}.
    void event(const QVariantMap& event);
};

// Where the notices of other devices show on this computer's desktop.
class NoticeAlerts {
public:
    virtual ~NoticeAlerts() = default;
    virtual void show(const VelkNotice& notice, const QString& deviceName) = 0;
    virtual void cancel(const QString& linkId, const QString& key) = 0;
    virtual void clear(const QString& linkId) = 0;
    virtual void ringing(const QString& linkId, const QString& deviceName, const PhoneCall& call) = 0;
    virtual void ringOff(const QString& linkId) = 0;
};

// One open notice link, as the pages see it.
struct NoticeLinkInfo {
    QString id;
    QString name;
    // "computer", "phone" or "browser".
    QString kind;
};

struct NoticeHubOptions {
    NoticeClock now;
    DeadlineTimers timers;
};

// The one hub of notices mirrored between this computer and the person's devices: a link per
// device or browser session, what each sent, this computer's own notices sent to the links
// allowed to see them, the user's open, dismiss and reply requests both ways, application icons
// and the calls phones report. Lives on the interface thread for the whole run.
class NoticeHub : public QObject {
    Q_OBJECT
public:
    static inline const QString kSendKey = QStringLiteral("parvolan.notices.send");
    static inline const QString kShowKey = QStringLiteral("parvolan.notices.show");
    // What a link keeps of what it sent, and what it is sent of this computer's own on greeting.
    static constexpr qsizetype kStoreLimit = 80;
    static constexpr qsizetype kGreetLimit = 30;
    static constexpr std::chrono::milliseconds kIconLapse{8'000};
    static constexpr std::chrono::milliseconds kIconWait{3'000};
    // Icons kept: links send only the icons asked of them, and the cache stays bounded whatever
    // a link sends.
    static constexpr qint64 kIconBytes = 16 * 1024 * 1024;
    static constexpr int kIconCount = 512;

    using Options = NoticeHubOptions;
    using Can = std::function<bool()>;

    // Without `io` the hub neither reads nor acts on this computer's own notices; without
    // `preferences` its two switches start on and are not kept.
    NoticeHub(LinkIO* io, SettingsStore* preferences, Options options = {}, QObject* parent = nullptr);
    ~NoticeHub() override;

    void setAlerts(NoticeAlerts* alerts) { m_alerts = alerts; }

    // Reads the switches, follows the host's events and reads its notices.
    Task<void> start();

    // Takes the link of `channel` under `id`, replacing any older one there. `can` answers,
    // each time it is asked, whether the link may see and act on this computer's notices.
    void attach(std::shared_ptr<MessageChannel> channel, QString id, QString kind, QString name, Can can);

    QList<NoticeLinkInfo> links() const;
    bool linked(const QString& id) const;
    QJsonObject helloOf(const QString& id) const;
    // That link's notices, newest first.
    QList<VelkNotice> of(const QString& id) const;
    const QHash<QString, PhoneCall>& calls() const { return m_calls; }

    void open(const QString& linkId, const QString& key);
    void dismiss(const QString& linkId, const QString& key);
    void act(const QString& linkId, const QString& key, int index, const std::optional<QString>& text);
    void callDo(const QString& linkId, const QString& what);

    // The icon known now (nothing also while it is asked for, which this call starts).
    std::optional<QByteArray> iconOf(const QString& linkId, const QString& package);
    // The icon, waiting a little for an answer when it is not known yet.
    Task<std::optional<QByteArray>> icon(QString linkId, QString package);

    Task<void> refreshOwn();
    bool sendOwn() const { return m_sendOwn; }
    bool showOthers() const { return m_showOthers; }
    bool allowed() const { return m_allowed; }
    void setSendOwn(bool on);
    void setShowOthers(bool on);
    // Asks the host to show where its permission is given; false when that failed.
    Task<bool> openOwnSettings();

signals:
    void changed();
    void callsChanged();
    // Every phone message, for the phone pages.
    void phoneTold(const QString& linkId, const QJsonObject& message);

private:
    struct Link;
    struct IconWaiter {
        toolkit::Completer<std::optional<QByteArray>> answer;
        std::unique_ptr<DeadlineTimer> lapse;
    };

    void heard(const std::shared_ptr<Link>& link, const QString& frame);
    void heardPosted(const std::shared_ptr<Link>& link, VelkNotice notice);
    void heardIcon(const std::shared_ptr<Link>& link, const NoticeLinkMessage& message);
    void phoneHeard(const std::shared_ptr<Link>& link, const QJsonObject& message);
    void endCall(const QString& linkId);
    void gone(const std::shared_ptr<Link>& link);
    void greet(const std::shared_ptr<Link>& link);
    void greetAll();
    void ownEvent(const QVariantMap& event);
    void sendToReceivers(const QJsonObject& message);
    bool receives(const Link& link) const;
    void callHost(QString method, QVariantMap arguments);
    static Task<void> sendIcon(QPointer<NoticeHub> self, std::weak_ptr<Link> link, QString package);
    static Task<void> refreshOwn(QPointer<NoticeHub> self);
    void dropNotices(const QString& linkId);
    std::shared_ptr<Link> linkOf(const QString& id) const;
    QDateTime now() const;

    QPointer<LinkIO> m_io;
    QPointer<SettingsStore> m_preferences;
    const Options m_options;
    NoticeAlerts* m_alerts = nullptr;
    bool m_sendOwn = true;
    bool m_showOthers = true;
    bool m_allowed = false;
    QHash<QString, VelkNotice> m_own;
    QHash<QString, std::shared_ptr<Link>> m_links;
    // Ids in the order their links came, for `links`.
    QList<QString> m_linkOrder;
    QHash<QString, NoticeStore> m_notices;
    // An empty array records that the link has no icon for that application.
    ByteLruCache m_icons{kIconBytes, kIconCount};
    // Icons asked of links and not answered yet: only those answers are kept.
    QSet<QString> m_asked;
    std::map<QString, IconWaiter> m_iconWaiters;
    QHash<QString, PhoneCall> m_calls;
};

} // namespace parvolan
