#include "host/computer_notices/computer_notices.h"

#include "host/computer_notices/notice_text.h"
#include "host/velk_answer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QFutureWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QVariantList>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace parvolan {

namespace {

const QString kOwnAppName = QStringLiteral("Parvolan");
const QString kOwnDesktopEntry = QStringLiteral("parvolan");

QString textArgument(const QVariantMap& arguments, const QString& key) {
    const QVariant value = arguments.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A desktop file's name that is also a bus name an application may own: only such an
// application can be asked to come forward, and nothing else of the name is used.
bool activatableEntry(const QString& entry) {
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$"));
    return entry.size() <= 255 && form.match(entry).hasMatch();
}

// A desktop's notification by its number; one sent through the toolkit's service by its
// application and the id the program chose, which no number can be mistaken for.
QString noticeKey(const BusNotify& notify, quint32 id) {
    if (notify.toolkitId.isEmpty())
        return ComputerNotices::kKeyPrefix + QString::number(id);
    return ComputerNotices::kKeyPrefix + notify.desktopEntry + QLatin1Char('/') + notify.toolkitId;
}

const QString kToolkitService = QStringLiteral("org.gtk.Notifications");

// Where an activatable application serves its interface: its name as a path.
QString activationPath(QString entry) {
    entry.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));
    return QLatin1Char('/') + entry;
}

} // namespace

ComputerNotices::ComputerNotices(toolkit::BinaryMessenger& messenger)
    : ComputerNotices(messenger, Options{}) {}

ComputerNotices::ComputerNotices(toolkit::BinaryMessenger& messenger, Options options)
    : m_channel(messenger, QStringLiteral("parvolan/notices"))
    , m_events(messenger, QStringLiteral("parvolan/notices/events"))
    , m_options(std::move(options))
    , m_context(std::make_unique<QObject>()) {
    if (!m_options.ownNames) {
        const QDBusConnection bus = m_options.bus;
        m_options.ownNames = [bus] { return QStringList{bus.baseService()}; };
    }
    if (!m_options.nowMs)
        m_options.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_options.launch)
        // No shell: GLib reads the desktop file's Exec line itself; the path is an installed
        // desktop file found by name, never one a notification gave.
        m_options.launch = [](const QString& desktopFile) {
            return QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), desktopFile});
        };
    // Both channels live and die with this object, so their handlers may reach it.
    m_channel.setMethodCallHandler(
        [this](const toolkit::MethodCall& call, toolkit::MethodResult result) { handle(call, std::move(result)); });
    toolkit::StreamHandler stream;
    stream.onListen = [this](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
        m_sink = std::move(sink);
        watch();
        return std::nullopt;
    };
    stream.onCancel = [this](const QVariant&) -> std::optional<toolkit::PlatformError> {
        m_sink.reset();
        unwatch();
        return std::nullopt;
    };
    m_events.setStreamHandler(std::move(stream));
}

ComputerNotices::~ComputerNotices() {
    m_monitor.reset();
}

void ComputerNotices::handle(const toolkit::MethodCall& call, toolkit::MethodResult result) {
    const QVariantMap arguments = call.argumentMap();
    if (call.method == QLatin1String("allowed")) {
        if (m_monitoring.has_value() && m_monitor) {
            result.success(*m_monitoring);
            return;
        }
        m_waitingAllowed.push_back(std::move(result));
        watch();
    } else if (call.method == QLatin1String("active")) {
        if (m_monitoring.has_value() && m_monitor) {
            result.success(active());
            return;
        }
        m_waitingActive.push_back(std::move(result));
        watch();
    } else if (call.method == QLatin1String("open")) {
        open(textArgument(arguments, QStringLiteral("key")), std::move(result));
    } else if (call.method == QLatin1String("dismiss") || call.method == QLatin1String("action")) {
        // Only the poster and the desktop act on a notification: nothing here closes or answers it.
        result.success(false);
    } else if (call.method == QLatin1String("icon")) {
        // The desktop file and the icon theme are files: read and drawn off this thread.
        velkAnswer(std::move(result), [icons = m_options.icons, package = textArgument(arguments, QStringLiteral("package"))] {
            const std::optional<QByteArray> png = icons.pngOf(package);
            return toolkit::MethodOutcome(png ? QVariant(*png) : QVariant());
        });
    } else if (call.method == QLatin1String("openSettings")) {
        // Monitoring is the bus's policy, which no settings page of the desktop changes.
        result.success(false);
    } else {
        result.notImplemented();
    }
}

void ComputerNotices::watch() {
    if (m_monitor)
        return;
    const quint64 generation = ++m_generation;
    m_monitoring.reset();
    learnMarkup();
    BusNoticeMonitor::Listener listener;
    listener.started = [this, generation](bool allowed) { started(generation, allowed); };
    listener.notify = [this, generation](const BusNotify& notify) {
        if (generation == m_generation)
            heardNotify(notify);
    };
    listener.reply = [this, generation](const BusNotifyReply& reply) {
        if (generation == m_generation)
            heardReply(reply);
    };
    listener.closed = [this, generation](quint32 id) {
        if (generation == m_generation)
            heardClosed(id);
    };
    listener.withdrawn = [this, generation](const BusToolkitWithdraw& withdraw) {
        if (generation == m_generation)
            heardWithdrawn(withdraw);
    };
    listener.ended = [this, generation] { ended(generation); };
    m_monitor = std::make_unique<BusNoticeMonitor>(m_options.address, m_context.get(), std::move(listener));
    learnToolkitService();
}

void ComputerNotices::learnToolkitService() {
    if (!m_toolkitWatcher) {
        m_toolkitWatcher = std::make_unique<QDBusServiceWatcher>(kToolkitService, m_options.bus,
                                                                 QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(m_toolkitWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_context.get(),
                         [this](const QString&, const QString&, const QString& owner) {
                             m_toolkitServed = !owner.isEmpty();
                         });
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << kToolkitService;
    auto* watcher = new QDBusPendingCallWatcher(m_options.bus.asyncCall(call), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         const QDBusPendingReply<bool> reply = *done;
                         m_toolkitServed = !reply.isError() && reply.value();
                     });
}

void ComputerNotices::unwatch() {
    // Nobody listens: what is up now is no longer followed, so it is not kept either.
    m_monitor.reset();
    ++m_generation;
    m_monitoring.reset();
    m_pending.clear();
    m_pendingOrder.clear();
    m_present.clear();
    m_presentOrder.clear();
    m_entries.clear();
    m_waiting.clear();
    // Questions asked before the listener left wait for a monitor of the new generation: they
    // are answered once it has started, never left without an answer.
    if (!m_waitingAllowed.empty() || !m_waitingActive.empty())
        watch();
}

void ComputerNotices::started(quint64 generation, bool allowed) {
    if (generation != m_generation)
        return;
    m_monitoring = allowed;
    setAllowed(allowed);
    const std::vector<toolkit::MethodResult> askedAllowed = std::exchange(m_waitingAllowed, {});
    for (const toolkit::MethodResult& result : askedAllowed)
        result.success(allowed);
    const std::vector<toolkit::MethodResult> askedActive = std::exchange(m_waitingActive, {});
    for (const toolkit::MethodResult& result : askedActive)
        result.success(active());
    // A refusal is asked again at the next question or listen, not held for the whole run.
    if (!allowed)
        m_monitor.reset();
}

void ComputerNotices::ended(quint64 generation) {
    if (generation != m_generation)
        return;
    const QList<QString> gone = m_presentOrder;
    for (const QString& key : gone)
        remove(key);
    m_monitor.reset();
    ++m_generation;
    m_monitoring.reset();
    m_pending.clear();
    m_pendingOrder.clear();
    m_waiting.clear();
    setAllowed(false);
    // The bus went before the monitor told how it started: its questions get that answer.
    for (const toolkit::MethodResult& result : std::exchange(m_waitingAllowed, {}))
        result.success(false);
    for (const toolkit::MethodResult& result : std::exchange(m_waitingActive, {}))
        result.success(QVariantList());
}

void ComputerNotices::setAllowed(bool allowed) {
    if (allowed == m_allowedNow)
        return;
    m_allowedNow = allowed;
    emitEvent({{QStringLiteral("event"), QStringLiteral("allowed")}, {QStringLiteral("allowed"), allowed}});
}

bool ComputerNotices::isOwn(const BusNotify& notify) const {
    return notify.appName == kOwnAppName || notify.desktopEntry == kOwnDesktopEntry
        || m_options.ownNames().contains(notify.sender);
}

void ComputerNotices::heardNotify(const BusNotify& notify) {
    if (isOwn(notify))
        return;
    if (!notify.toolkitId.isEmpty()) {
        // GLib sends to the toolkit's service expecting no answer, so none comes to wait for:
        // what reached the desktop that owns the name is up. A call to nobody is not.
        if (m_toolkitServed && notify.toolkitId.size() <= kToolkitIdLimit)
            tell(notify, noticeKey(notify, 0), QString());
        return;
    }
    const CallKey key{notify.sender, notify.serial};
    if (m_pending.size() >= std::size_t(kPendingLimit) && !m_pendingOrder.isEmpty())
        m_pending.erase(m_pendingOrder.takeFirst());
    if (m_pending.insert_or_assign(key, notify).second)
        m_pendingOrder.append(key);
}

void ComputerNotices::heardReply(const BusNotifyReply& reply) {
    const auto found = m_pending.find({reply.destination, reply.replySerial});
    if (found == m_pending.end())
        return;
    const BusNotify notify = found->second;
    m_pending.erase(found);
    m_pendingOrder.removeOne(CallKey{reply.destination, reply.replySerial});
    // The desktop's service answers with the number it shows the notification under.
    if (reply.returned && reply.id != 0)
        tell(notify, noticeKey(notify, reply.id), noticePlainText(notify.appName, kAppLimit));
}

bool ComputerNotices::needsFacts(const BusNotify& notify) const {
    // The toolkit's service sends no application name, which only the desktop file says; an
    // application that the bus cannot bring forward is offered to open only when it is installed.
    const QString& entry = notify.desktopEntry;
    return !entry.isEmpty() && !m_facts.contains(entry) && (!notify.toolkitId.isEmpty() || !activatableEntry(entry));
}

void ComputerNotices::tell(const BusNotify& notify, const QString& key, const QString& app) {
    if (m_waiting.size() >= kPresentLimit)
        m_waiting.removeFirst();
    m_waiting.append({notify, key, app});
    if (needsFacts(notify))
        learn(notify.desktopEntry);
    tellReady();
}

void ComputerNotices::learn(const QString& entry) {
    if (m_learning.contains(entry))
        return;
    m_learning.insert(entry);
    // Desktop files are files: they are looked up and read in a worker. The watcher is the
    // notices' own, so an answer that comes after they went reaches nothing.
    auto* watcher = new QFutureWatcher<EntryFacts>(m_context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, m_context.get(), [this, watcher, entry] {
        watcher->deleteLater();
        m_learning.remove(entry);
        if (m_facts.size() >= kPresentLimit * 4)
            m_facts.clear();
        m_facts.insert(entry, watcher->result());
        tellReady();
    });
    watcher->setFuture(QtConcurrent::run([icons = m_options.icons, entry] {
        return EntryFacts{noticePlainText(icons.nameOf(entry), kAppLimit), icons.desktopFileOf(entry).has_value()};
    }));
}

void ComputerNotices::tellReady() {
    // In the order they came: one whose application is still being looked up holds back those
    // after it (looked up again if what was learned of it has been let go meanwhile).
    while (!m_waiting.isEmpty()) {
        if (needsFacts(m_waiting.first().notify)) {
            learn(m_waiting.first().notify.desktopEntry);
            return;
        }
        const Waiting next = m_waiting.takeFirst();
        const QString& entry = next.notify.desktopEntry;
        const EntryFacts facts = m_facts.value(entry);
        const bool openable = activatableEntry(entry) || facts.installed;
        if (next.notify.toolkitId.isEmpty())
            show(next.notify, next.key, next.app, openable);
        else if (openable)
            show(next.notify, next.key, facts.name, openable);
    }
}

void ComputerNotices::forget(const QString& key) {
    m_waiting.removeIf([&](const Waiting& held) { return held.key == key; });
}

void ComputerNotices::show(const BusNotify& notify, const QString& key, const QString& app, bool openable) {
    const std::optional<QVariantMap> notice = noticeOf(key, notify, app, openable);
    if (!notice) {
        // Replaced by one with nothing to say: what it replaced is not up any longer.
        remove(key);
        return;
    }
    // A replacement keeps its key and is told again with what it says now.
    if (m_present.contains(key))
        m_presentOrder.removeOne(key);
    m_present.insert(key, *notice);
    m_presentOrder.append(key);
    if (openable)
        m_entries.insert(key, notify.desktopEntry);
    else
        m_entries.remove(key);
    emitEvent({{QStringLiteral("event"), QStringLiteral("posted")}, {QStringLiteral("notice"), *notice}});
    while (m_presentOrder.size() > kPresentLimit)
        remove(m_presentOrder.first());
}

void ComputerNotices::heardClosed(quint32 id) {
    forget(kKeyPrefix + QString::number(id));
    remove(kKeyPrefix + QString::number(id));
}

void ComputerNotices::heardWithdrawn(const BusToolkitWithdraw& withdraw) {
    BusNotify notify;
    notify.desktopEntry = withdraw.appId;
    notify.toolkitId = withdraw.id;
    // One still waiting for its application's name is never told.
    forget(noticeKey(notify, 0));
    remove(noticeKey(notify, 0));
}

void ComputerNotices::remove(const QString& key) {
    if (!m_present.remove(key))
        return;
    m_presentOrder.removeOne(key);
    m_entries.remove(key);
    emitEvent({{QStringLiteral("event"), QStringLiteral("removed")}, {QStringLiteral("key"), key}});
}

std::optional<QVariantMap> ComputerNotices::noticeOf(const QString& key, const BusNotify& notify, const QString& app,
                                                     bool openable) {
    const QString title = noticePlainText(notify.summary, kTitleLimit);
    // The toolkit's service takes plain text: markup there is the program's own text.
    const QString text = noticePlainText(notify.body, kTextLimit, m_markup && notify.toolkitId.isEmpty());
    if (title.isEmpty() && text.isEmpty())
        return std::nullopt;
    const QString entry = noticePlainText(notify.desktopEntry, kPackageLimit);
    const QString package = entry.isEmpty() ? noticePlainText(notify.appName, kPackageLimit) : entry;
    return QVariantMap{
        {QStringLiteral("key"), key},
        {QStringLiteral("package"), package},
        {QStringLiteral("app"), app.isEmpty() ? package : app},
        {QStringLiteral("title"), title},
        {QStringLiteral("text"), text},
        {QStringLiteral("time"), m_options.nowMs()},
        {QStringLiteral("silent"), false},
        {QStringLiteral("call"), false},
        // Only an application that can be asked to come forward or started is offered as one to open.
        {QStringLiteral("canOpen"), openable},
        {QStringLiteral("actions"), QVariantList()},
    };
}

QVariantList ComputerNotices::active() const {
    QVariantList notices;
    // Newest first: the order they came in, backwards, which is also by time.
    for (auto it = m_presentOrder.crbegin(); it != m_presentOrder.crend() && notices.size() < kActiveLimit; ++it)
        notices.append(m_present.value(*it));
    return notices;
}

void ComputerNotices::emitEvent(const QVariantMap& event) const {
    if (m_sink)
        m_sink->success(event);
}

void ComputerNotices::open(const QString& key, toolkit::MethodResult result) {
    const QString entry = m_entries.value(key);
    if (entry.isEmpty()) {
        result.success(false);
        return;
    }
    // An application that is not running and not started by the bus is started from its
    // desktop file, as a desktop's launcher would.
    const auto launch = [icons = m_options.icons, launcher = m_options.launch, entry] {
        const std::optional<QString> desktopFile = icons.desktopFileOf(entry);
        return desktopFile.has_value() && launcher(*desktopFile);
    };
    if (!activatableEntry(entry)) {
        result.success(launch());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(entry, activationPath(entry),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    call << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_options.bus.asyncCall(call), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [result, launch](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         result.success(!done->isError() || launch());
                     });
}

void ComputerNotices::learnMarkup() {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_options.bus.asyncCall(call), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *done;
                         // A desktop that does not say draws no markup: the body is then its own text.
                         m_markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                     });
}

} // namespace parvolan
