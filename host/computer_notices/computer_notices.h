#pragma once

#include "host/computer_notices/application_icon.h"
#include "host/computer_notices/bus_notice_monitor.h"
#include "host/native_registry.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace parvolan {

// The notifications other programs show on this computer, read for the library on
// "parvolan/notices" ("allowed", "active", "open", "dismiss", "action", "icon", "openSettings")
// and told as they come and go on "parvolan/notices/events" ({"event": "allowed" | "posted" |
// "removed"}). They are read off the session bus by a monitor, which the bus's policy may refuse:
// that refusal is the "allowed" answer. This program's own notifications are never told.
//
// "open" activates the posting application through the desktop file it named in its
// notification: the desktop's click runs the notification's own default action, but only the
// desktop may send that back to the poster, so activating the application is what is left.
class ComputerNotices : public NativeFeature {
public:
    static inline const QString kKeyPrefix = QStringLiteral("computer:");
    // Notices kept while they are up; past it the oldest is told gone.
    static constexpr int kPresentLimit = 60;
    static constexpr int kActiveLimit = 40;
    // Notify calls whose reply has not come yet; a desktop that never answers cannot grow it.
    static constexpr int kPendingLimit = 64;
    static constexpr int kTitleLimit = 300;
    static constexpr int kTextLimit = 1200;
    static constexpr int kAppLimit = 120;
    static constexpr int kPackageLimit = 255;
    // Longest id a program may give a notification it sends through the toolkit's service.
    static constexpr int kToolkitIdLimit = 255;

    struct Options {
        // The bus the monitor reads; empty: the session's.
        QByteArray address;
        // Where applications are activated and the desktop's capabilities asked.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // This program's unique names on the bus, asked at each notification: it may connect anew.
        std::function<QStringList()> ownNames;
        std::function<qint64()> nowMs;
        // Where "icon" finds an application's icon and "open" its desktop file.
        ApplicationIcon icons;
        // Starts an installed application from its desktop file; false when it could not be
        // started. Empty: GLib's own launcher, which reads the file's Exec line as a desktop does.
        std::function<bool(const QString& desktopFile)> launch;
    };

    ComputerNotices(toolkit::BinaryMessenger& messenger, Options options);
    explicit ComputerNotices(toolkit::BinaryMessenger& messenger);
    ~ComputerNotices() override;

private:
    using CallKey = QPair<QString, quint32>;

    void handle(const toolkit::MethodCall& call, toolkit::MethodResult result);
    void watch();
    void unwatch();
    void started(quint64 generation, bool allowed);
    void heardNotify(const BusNotify& notify);
    void heardReply(const BusNotifyReply& reply);
    void heardClosed(quint32 id);
    void heardWithdrawn(const BusToolkitWithdraw& withdraw);
    void tell(const BusNotify& notify, const QString& key, const QString& app);
    void show(const BusNotify& notify, const QString& key, const QString& app, bool openable);
    void learnToolkitService();
    void ended(quint64 generation);
    void setAllowed(bool allowed);
    void remove(const QString& key);
    void emitEvent(const QVariantMap& event) const;
    bool isOwn(const BusNotify& notify) const;
    std::optional<QVariantMap> noticeOf(const QString& key, const BusNotify& notify, const QString& app, bool openable);
    bool needsFacts(const BusNotify& notify) const;
    void learn(const QString& entry);
    void tellReady();
    void forget(const QString& key);
    QVariantList active() const;
    void open(const QString& key, toolkit::MethodResult result);
    void learnMarkup();

    toolkit::MethodChannel m_channel;
    toolkit::EventChannel m_events;
    Options m_options;
    std::optional<toolkit::EventSink> m_sink;
    // The monitor's answers come here; declared before the monitor, so it outlives it.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<BusNoticeMonitor> m_monitor;
    // Which monitor is current: answers of one already dropped are ignored.
    quint64 m_generation = 0;
    std::optional<bool> m_monitoring;
    bool m_allowedNow = false;
    bool m_markup = false;
    // Whether a desktop owns the toolkit's notification service: only then is a notification
    // sent there up.
    bool m_toolkitServed = false;
    std::unique_ptr<QDBusServiceWatcher> m_toolkitWatcher;
    std::vector<toolkit::MethodResult> m_waitingAllowed;
    std::vector<toolkit::MethodResult> m_waitingActive;
    std::map<CallKey, BusNotify> m_pending;
    QList<CallKey> m_pendingOrder;
    // By notice key; the order they came in, oldest first.
    QHash<QString, QVariantMap> m_present;
    QList<QString> m_presentOrder;
    QHash<QString, QString> m_entries;
    // What a desktop file says of an application: its display name (the toolkit's service sends
    // only an application id) and whether it is installed. Read once, off this thread.
    struct EntryFacts {
        QString name;
        bool installed = false;
    };
    QHash<QString, EntryFacts> m_facts;
    QSet<QString> m_learning;
    // Notices heard and not told yet, oldest first: those after one whose application is being
    // looked up wait for it, so they are told in the order they came.
    struct Waiting {
        BusNotify notify;
        QString key;
        QString app;
    };
    QList<Waiting> m_waiting;
};

} // namespace parvolan
