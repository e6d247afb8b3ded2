/*
 * Mirrors notices between this computer and linked devices. Frames arriving on a link's channel
 * pass through heard, which either updates what is held for that link or, where the link is
 * allowed, asks the host to act. Host events arrive through ownEvent, which updates m_own and
 * forwards the change to the links that receives accepts. Per-link state sits in hashes keyed by
 * link id, so replacing or losing a link has to keep them in step. Waits on the host run as
 * coroutines that hold weak pointers and check them again after each wait, because the hub or a
 * link may be gone by then.
 */
#include "app/services/phone_link/notice_hub.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/common/message_channel.h"

#include <QJsonArray>
#include <QVariantList>

#include <algorithm>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("NoticeHub");

// The link id is part of the key, so two links that report the same package keep separate icons,
// waiters and asks.
QString iconKey(const QString& linkId, const QString& package) { return linkId + QLatin1Char('|') + package; }

// The host's answer, or nothing when asking failed: a host that cannot answer means "not
// allowed", "no notices" or "no icon", and the hub goes on with what it has.
Task<std::optional<QVariant>> askHost(QPointer<LinkIO> io, QString method, QVariantMap arguments) {
    // All parameters are taken by value: the coroutine outlives the statement that started it, and
    // references to temporaries would dangle after the first wait.
    if (!io)
        co_return std::nullopt;
    try {
        QVariant answer = co_await io->call(method, arguments);
        co_return answer;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("The notices host failed"), kTag, e);
    } catch (...) {
        LoggingService::warning(QStringLiteral("The notices host failed"), kTag, QStringLiteral("unknown error"));
    }
    co_return std::nullopt;
}

// For requests whose answer changes nothing here; askHost has already logged a failure, so none
// reaches the detached task.
Task<void> tellHost(QPointer<LinkIO> io, QString method, QVariantMap arguments) {
    const std::optional<QVariant> ignored = co_await askHost(io, std::move(method), std::move(arguments));
    Q_UNUSED(ignored);
}

Task<void> storeSwitch(QPointer<SettingsStore> preferences, QString key, bool on) {
    if (!preferences)
        co_return;
    // A store that cannot write keeps the switch for this run only.
    const bool kept = co_await preferences->setBool(key, on);
    if (!kept)
        LoggingService::warning(QStringLiteral("A notices switch was not kept"), kTag, key);
}

// A hash has no useful order, so the values are sorted by time before the cut. With 45 notices and
// a limit of 30, the 15 oldest are left out.
QList<VelkNotice> newestOwn(const QHash<QString, VelkNotice>& own, qsizetype limit) {
    QList<VelkNotice> notices = own.values();
    std::sort(notices.begin(), notices.end(), [](const VelkNotice& a, const VelkNotice& b) { return a.time > b.time; });
    if (notices.size() > limit)
        notices.resize(limit);
    return notices;
}

} // namespace

// One attached channel and what is known of its other end. It passes through up to three states:
// open; closed for sending but still listening, after a failed write; and fully shut, once
// unsubscribed too. m_links holds the shared pointer, while signal handlers and icon answers hold
// only weak ones.
struct NoticeHub::Link {
    std::shared_ptr<MessageChannel> channel;
    QString id;
    QString name;
    QString kind;
    Can can;
    bool closed = false;
    QList<QMetaObject::Connection> subscription;
    QJsonObject hello;

    // Only a JSON true counts. Before the first hello, or with the field missing or of another
    // type, the link is taken as not sending.
    bool sends() const { return hello.value(QStringLiteral("sends")) == QJsonValue(true); }
    // An empty callback means no. It is called anew each time, so a permission withdrawn while the
    // link is open takes effect at the next check.
    bool allows() const { return can && can(); }

    // A link that cannot be written to is closed for sending; it stays until its channel ends.
    void send(const QJsonObject& message) {
        if (closed)
            return;
        if (!channel->sendText(notice_link::frame(message)))
            closed = true;
    }

    void unsubscribe() {
        for (const QMetaObject::Connection& connection : std::as_const(subscription))
            QObject::disconnect(connection);
        subscription.clear();
    }

    void close() {
        // Testing closed alone would not do: a failed write sets it while the subscription is
        // still live, and such a link must still be unsubscribed and its channel shut.
        if (closed && subscription.isEmpty())
            return;
        closed = true;
        // Unsubscribing comes before closing the channel, so an ended signal raised by the close
        // does not come back into gone.
        unsubscribe();
        channel->close();
    }
};

NoticeHub::NoticeHub(LinkIO* io, SettingsStore* preferences, Options options, QObject* parent)
    : QObject(parent), m_io(io), m_preferences(preferences), m_options(std::move(options)) {}

// The handlers are cut before the members are destroyed; otherwise a channel that ended during
// destruction could call into a hub whose hashes are already gone.
NoticeHub::~NoticeHub() {
    for (const std::shared_ptr<Link>& link : std::as_const(m_links))
        link->unsubscribe();
}

QDateTime NoticeHub::now() const { return m_options.now ? m_options.now() : QDateTime::currentDateTime(); }

// Call it once: a second call would connect ownEvent again, and each host event would then be
// handled twice.
Task<void> NoticeHub::start() {
    if (m_preferences) {
        m_sendOwn = m_preferences->getBool(kSendKey).value_or(true);
        m_showOthers = m_preferences->getBool(kShowKey).value_or(true);
    }
    if (m_io)
        connect(m_io, &LinkIO::event, this, &NoticeHub::ownEvent);
    co_await refreshOwn(QPointer<NoticeHub>(this));
}

void NoticeHub::attach(std::shared_ptr<MessageChannel> channel, QString id, QString kind, QString name, Can can) {
    // The older link leaves both m_links and m_linkOrder, or the id would be listed twice after
    // the append below. Its notices and call stay under the id until the new link's messages
    // replace or drop them.
    if (const std::shared_ptr<Link> older = m_links.value(id)) {
        m_links.remove(id);
        m_linkOrder.removeOne(id);
        older->close();
    }
    auto link = std::make_shared<Link>();
    link->channel = std::move(channel);
    link->id = id;
    link->kind = std::move(kind);
    link->name = std::move(name);
    link->can = std::move(can);
    m_links.insert(id, link);
    m_linkOrder.append(id);

    // The handlers hold the link weakly. The link owns the channel and the channel's connections
    // own the handlers, so a strong pointer here would form a cycle that keeps all of them alive.
    const std::weak_ptr<Link> weak = link;
    MessageChannel* source = link->channel.get();
    link->subscription.append(connect(source, &MessageChannel::textReceived, this, [this, weak](const QString& frame) {
        if (const std::shared_ptr<Link> heardOn = weak.lock())
            heard(heardOn, frame);
    }));
    link->subscription.append(connect(source, &MessageChannel::ended, this, [this, weak] {
        if (const std::shared_ptr<Link> ended = weak.lock())
            gone(ended);
    }));
    // The greeting goes out only once the link is registered and its handlers are connected, so an
    // immediate reply is heard.
    greet(link);
    emit changed();
}

QList<NoticeLinkInfo> NoticeHub::links() const {
    QList<NoticeLinkInfo> open;
    for (const QString& id : m_linkOrder) {
        const std::shared_ptr<Link> link = m_links.value(id);
        // A link whose write failed stays in m_links until its channel ends, but is no longer
        // shown as open.
        if (link && !link->closed)
            open.append(NoticeLinkInfo{link->id, link->name, link->kind});
    }
    return open;
}

bool NoticeHub::linked(const QString& id) const {
    const std::shared_ptr<Link> link = m_links.value(id);
    return link && !link->closed;
}

QJsonObject NoticeHub::helloOf(const QString& id) const {
    const std::shared_ptr<Link> link = m_links.value(id);
    return link ? link->hello : QJsonObject();
}

// An id without a store, whether unknown or not yet heard from, gives an empty list.
QList<VelkNotice> NoticeHub::of(const QString& id) const {
    const auto found = m_notices.constFind(id);
    return found == m_notices.constEnd() ? QList<VelkNotice>() : found->newestFirst();
}

std::shared_ptr<NoticeHub::Link> NoticeHub::linkOf(const QString& id) const { return m_links.value(id); }

void NoticeHub::open(const QString& linkId, const QString& key) {
    if (const std::shared_ptr<Link> link = linkOf(linkId))
        link->send(notice_link::keyed(QStringLiteral("open"), key));
    if (m_alerts)
        m_alerts->cancel(linkId, key);
}

void NoticeHub::dismiss(const QString& linkId, const QString& key) {
    if (const std::shared_ptr<Link> link = linkOf(linkId))
        link->send(notice_link::keyed(QStringLiteral("dismiss"), key));
    // The notice goes from the local store at once, without waiting for the device to confirm with
    // a removed message. open leaves it in place, since opening does not by itself say that it is
    // gone.
    const auto store = m_notices.find(linkId);
    if (store != m_notices.end() && store->remove(key))
        emit changed();
    if (m_alerts)
        m_alerts->cancel(linkId, key);
}

void NoticeHub::act(const QString& linkId, const QString& key, int index, const std::optional<QString>& text) {
    const std::shared_ptr<Link> link = linkOf(linkId);
    if (!link)
        return;
    // The other side drops a longer reply's text; cut, the person's words still go.
    const std::optional<QString> reply =
        text ? std::optional<QString>(cutText(*text, int(NoticeLinkMessage::kReplyLimit))) : std::nullopt;
    link->send(notice_link::action(key, index, reply));
}

void NoticeHub::callDo(const QString& linkId, const QString& what) {
    if (const std::shared_ptr<Link> link = linkOf(linkId))
        link->send(notice_link::callDo(what));
}

void NoticeHub::heard(const std::shared_ptr<Link>& link, const QString& frame) {
    std::optional<NoticeLinkMessage> message = NoticeLinkMessage::read(frame, link->id, m_options.now);
    // A frame that cannot be read is skipped and the link stays open, so a message type unknown
    // here does no harm to the ones after it.
    if (!message)
        return;
    using Kind = NoticeLinkMessage::Kind;
    switch (message->kind) {
    case Kind::Hello: {
        // The body is stored first because sends reads it. A device that stops sending says so
        // with a new hello, and its notices are then dropped rather than left to go stale.
        link->hello = message->body;
        if (!link->sends())
            dropNotices(link->id);
        const QJsonValue phone = message->body.value(QStringLiteral("phone"));
        if (phone.isObject()) {
            // A hello may carry the call in progress. Marked as a call event, it takes the same
            // path as a phone message, so a phone that connects in mid-call shows its call at
            // once.
            QJsonObject call = phone.toObject();
            call.insert(QStringLiteral("event"), QStringLiteral("call"));
            phoneHeard(link, call);
        }
        emit changed();
        return;
    }
    case Kind::List: {
        // A list is the whole current set: a new store replaces the old one, so notices missing
        // from the list vanish. No alerts are raised, which keeps a reconnect from announcing old
        // notices again.
        NoticeStore store;
        for (VelkNotice& notice : message->notices)
            store.put(std::move(notice));
        m_notices.insert(link->id, std::move(store));
        emit changed();
        return;
    }
    case Kind::Posted:
        // front is valid here: read returns a Posted message only after exactly one notice was
        // appended.
        heardPosted(link, std::move(message->notices.front()));
        return;
    case Kind::Removed: {
        const auto store = m_notices.find(link->id);
        if (store != m_notices.end() && store->remove(message->key))
            emit changed();
        // The alert is cancelled even when the store had no such notice, as it may have been
        // trimmed away while its alert was still showing.
        if (m_alerts)
            m_alerts->cancel(link->id, message->key);
        return;
    }
    // What acts on this computer's own notifications goes only where the link is let.
    case Kind::Open:
    case Kind::Dismiss:
        if (link->allows() && m_io)
            callHost(message->kind == Kind::Open ? QStringLiteral("open") : QStringLiteral("dismiss"),
                     QVariantMap{{QStringLiteral("key"), message->key}});
        return;
    case Kind::Action:
        if (link->allows() && m_io) {
            QVariantMap arguments{{QStringLiteral("key"), message->key}, {QStringLiteral("index"), message->index}};
            // The text argument is present only when a reply came, so the host can tell a plain
            // button press from an empty reply.
            if (message->text)
                arguments.insert(QStringLiteral("text"), *message->text);
            callHost(QStringLiteral("action"), arguments);
        }
        return;
    case Kind::IconAsk:
        // Permission is checked before the host is asked. sendIcon takes the link weakly, so a
        // slow host does not keep an ended link alive.
        if (link->allows())
            startDetached(sendIcon(QPointer<NoticeHub>(this), link, message->package), kTag);
        return;
    case Kind::Icon:
        heardIcon(link, *message);
        return;
    case Kind::Phone:
        phoneHeard(link, message->body);
        return;
    case Kind::CallDo:
        // Calls are a phone's: this computer has none to act on.
        return;
    }
}

void NoticeHub::heardPosted(const std::shared_ptr<Link>& link, VelkNotice notice) {
    NoticeStore& store = m_notices[link->id];
    // The notice is moved into the store on the next line, and the alert and the comparison still
    // need it, hence the copy.
    const VelkNotice posted = notice;
    const std::optional<VelkNotice> replaced = store.put(std::move(notice));
    store.trimTo(kStoreLimit);
    // A notice put again under its key with the same words updates the store but raises no second
    // alert. With changed words it alerts again, unless it is silent or alerts are off.
    const bool repost = replaced && replaced->sameWords(posted);
    if (m_alerts && m_showOthers && !posted.silent && !repost)
        m_alerts->show(posted, link->name);
    emit changed();
}

void NoticeHub::heardIcon(const std::shared_ptr<Link>& link, const NoticeLinkMessage& message) {
    const QString key = iconKey(link->id, message.package);
    // An icon nobody asked for is not kept: a link cannot fill this side's memory with them.
    if (!m_asked.remove(key))
        return;
    // An answer without a picture is stored as an empty array. iconOf then finds a known absence
    // and does not ask the link again while the entry stays cached.
    m_icons.put(key, message.png.value_or(QByteArray()));
    const auto waiter = m_iconWaiters.find(key);
    if (waiter != m_iconWaiters.end()) {
        // The completer is copied out and the waiter erased before completing, so code that
        // resumes on the answer no longer finds the finished waiter in the map.
        toolkit::Completer<std::optional<QByteArray>> answer = waiter->second.answer;
        m_iconWaiters.erase(waiter);
        answer.complete(message.png);
    }
    emit changed();
}

void NoticeHub::phoneHeard(const std::shared_ptr<Link>& link, const QJsonObject& message) {
    if (message.value(QStringLiteral("event")) == QJsonValue(QStringLiteral("call"))) {
        // Reads a field by its current name, falling back to the older one only when the current
        // name is absent. A current field that holds null still wins over the older one.
        const auto field = [&message](const QString& name, const QString& older) {
            return message.contains(name) ? message.value(name) : message.value(older);
        };
        const QJsonValue state = field(QStringLiteral("state"), QStringLiteral("callState"));
        // A missing or non-text state counts as idle, so a phone object in a hello that has no
        // state ends a call held from before.
        if (!state.isString() || state.toString() == QLatin1String("idle")) {
            endCall(link->id);
        } else {
            const std::optional<PhoneCall> current =
                m_calls.contains(link->id) ? std::optional<PhoneCall>(m_calls.value(link->id)) : std::nullopt;
            // A message may leave out the number or the name, and the one already known is then
            // kept. If a ringing message brings a number and the next brings only a new state, the
            // call still has its number.
            const auto textOr = [](const QJsonValue& value, const std::optional<QString>& kept) {
                return value.isString() ? std::optional<QString>(value.toString()) : kept;
            };
            PhoneCall call;
            call.state = state.toString();
            call.number = textOr(field(QStringLiteral("number"), QStringLiteral("callNumber")),
                                 current ? current->number : std::nullopt);
            call.name = textOr(field(QStringLiteral("name"), QStringLiteral("callName")),
                               current ? current->name : std::nullopt);
            // The start time belongs to the state, not to the whole call: it is kept while the
            // state repeats and restarts when the state changes, so time spent ringing is not
            // counted as talking.
            call.since = current && current->state == call.state ? current->since : now();
            QHash<QString, PhoneCall> calls = m_calls;
            calls.insert(link->id, call);
            m_calls = std::move(calls);
            emit callsChanged();
            if (m_alerts) {
                // Ringing is shown only while alerts are on, but a state other than ringing stops
                // the ring whatever the switch says.
                if (call.ringing() && m_showOthers)
                    m_alerts->ringing(link->id, link->name, call);
                else if (!call.ringing())
                    m_alerts->ringOff(link->id);
            }
        }
    }
    // Sent for other events too, not just calls, and after m_calls is updated, so a listener that
    // reads calls sees the new state.
    emit phoneTold(link->id, message);
}

void NoticeHub::endCall(const QString& linkId) {
    // Repeated idle messages stop here, so callsChanged is emitted only when a call was really
    // held.
    if (!m_calls.contains(linkId))
        return;
    QHash<QString, PhoneCall> calls = m_calls;
    calls.remove(linkId);
    m_calls = std::move(calls);
    emit callsChanged();
    if (m_alerts)
        m_alerts->ringOff(linkId);
}

// Marks the link as ended, then clears what is held under its id, but only if the id still belongs
// to this link.
void NoticeHub::gone(const std::shared_ptr<Link>& link) {
    link->closed = true;
    link->unsubscribe();
    // A newer link under the same id took over: what it holds is its own.
    if (m_links.value(link->id) != link)
        return;
    m_links.remove(link->id);
    m_linkOrder.removeOne(link->id);
    dropNotices(link->id);
    endCall(link->id);
    emit changed();
}

void NoticeHub::dropNotices(const QString& linkId) {
    m_notices.remove(linkId);
    if (m_alerts)
        m_alerts->clear(linkId);
}

// The one test for sending this computer's notices: a host, the user's switch, the host's
// permission, a writable link and that link's own permission. It is worked out at each sending and
// not stored, so a change in one of them needs no bookkeeping.
bool NoticeHub::receives(const Link& link) const {
    return m_io && m_sendOwn && m_allowed && !link.closed && link.allows();
}

void NoticeHub::greet(const std::shared_ptr<Link>& link) {
    const bool sends = receives(*link);
    // The hello goes out even when nothing will be sent: a hub at the other end drops the notices
    // it holds on reading sends as false. The list that may follow replaces that side's store as a
    // whole, so greeting again leaves no duplicates.
    link->send(notice_link::hello(sends, m_allowed, bool(m_io)));
    if (sends)
        link->send(notice_link::list(newestOwn(m_own, kGreetLimit)));
}

void NoticeHub::greetAll() {
    // A copy: a failed write may close a link while the greeting goes round.
    const QHash<QString, std::shared_ptr<Link>> links = m_links;
    for (const std::shared_ptr<Link>& link : links)
        if (!link->closed)
            greet(link);
}

void NoticeHub::sendToReceivers(const QJsonObject& message) {
    const QHash<QString, std::shared_ptr<Link>> links = m_links;
    for (const std::shared_ptr<Link>& link : links)
        if (receives(*link))
            link->send(message);
}

void NoticeHub::ownEvent(const QVariantMap& event) {
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind == QLatin1String("allowed")) {
        // The event only says that the permission may have changed; refreshOwn asks the host for
        // the actual value and reads the notices anew.
        startDetached(refreshOwn(QPointer<NoticeHub>(this)), kTag);
    } else if (kind == QLatin1String("posted")) {
        const QVariant map = event.value(QStringLiteral("notice"));
        if (map.typeId() != QMetaType::QVariantMap)
            return;
        const std::optional<VelkNotice> notice = VelkNotice::from(map.toMap(), QString(), m_options.now);
        // Call notices are neither kept nor mirrored, and refreshOwn leaves them out in the same
        // way.
        if (!notice || notice->call)
            return;
        // The older notice is compared before the insert, which overwrites it and invalidates the
        // iterator. A repost with the same words is stored but not sent.
        const auto older = m_own.constFind(notice->key);
        const bool repost = older != m_own.constEnd() && older->sameWords(*notice);
        m_own.insert(notice->key, *notice);
        if (!repost)
            sendToReceivers(notice_link::posted(*notice));
    } else if (kind == QLatin1String("removed")) {
        const QVariant key = event.value(QStringLiteral("key"));
        // A key that m_own does not hold, such as that of a call notice, sends nothing.
        if (key.typeId() != QMetaType::QString || !m_own.remove(key.toString()))
            return;
        sendToReceivers(notice_link::keyed(QStringLiteral("removed"), key.toString()));
    }
}

Task<void> NoticeHub::refreshOwn() { co_await refreshOwn(QPointer<NoticeHub>(this)); }

// Static, with a guarded pointer instead of this, because the hub may be destroyed while the host
// is answering. After each wait self is checked before it is used.
Task<void> NoticeHub::refreshOwn(QPointer<NoticeHub> self) {
    if (!self || !self->m_io)
        co_return;
    const QPointer<LinkIO> io = self->m_io;
    const std::optional<QVariant> allowedAnswer = co_await askHost(io, QStringLiteral("allowed"), QVariantMap());
    if (!self)
        co_return;
    // A failed call, an answer that is not a bool and a plain false all count as not allowed. own
    // then stays empty, and the swap below clears the notices held before.
    const bool allowed = allowedAnswer && allowedAnswer->typeId() == QMetaType::Bool && allowedAnswer->toBool();
    QHash<QString, VelkNotice> own;
    if (allowed) {
        const std::optional<QVariant> active = co_await askHost(io, QStringLiteral("active"), QVariantMap());
        if (!self)
            co_return;
        const QVariantList maps = active ? active->toList() : QVariantList();
        for (const QVariant& map : maps) {
            if (map.typeId() != QMetaType::QVariantMap)
                continue;
            const std::optional<VelkNotice> notice = VelkNotice::from(map.toMap(), QString(), self->m_options.now);
            if (notice && !notice->call)
                own.insert(notice->key, *notice);
        }
    }
    self->m_own = std::move(own);
    const bool changedAllowed = self->m_allowed != allowed;
    self->m_allowed = allowed;
    if (changedAllowed)
        emit self->changed();
    // Links are greeted even when the permission is unchanged, since the notices may differ. m_own
    // and m_allowed must be set first, because greet reads both.
    self->greetAll();
}

void NoticeHub::callHost(QString method, QVariantMap arguments) {
    startDetached(tellHost(m_io, std::move(method), std::move(arguments)), kTag);
}

Task<void> NoticeHub::sendIcon(QPointer<NoticeHub> self, std::weak_ptr<Link> link, QString package) {
    if (!self || !self->m_io || package.size() > VelkNotice::kPackageLimit)
        co_return;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("package"), package);
    const std::optional<QVariant> answer = co_await askHost(self->m_io, QStringLiteral("icon"), arguments);
    const std::shared_ptr<Link> to = link.lock();
    if (!self || !to)
        co_return;
    std::optional<QByteArray> png;
    // An answer of another type or an empty one leaves png unset, and the message still goes out.
    // The asking side can then record that there is no icon instead of waiting for its timer.
    if (answer && answer->typeId() == QMetaType::QByteArray && !answer->toByteArray().isEmpty())
        png = answer->toByteArray();
    to->send(notice_link::icon(package, png));
}

std::optional<QByteArray> NoticeHub::iconOf(const QString& linkId, const QString& package) {
    const QString key = iconKey(linkId, package);
    // A known absence and an icon not known yet look the same to the caller; only the second leads
    // to an ask.
    if (const std::optional<QByteArray> known = m_icons.get(key))
        return known->isEmpty() ? std::nullopt : known;
    // While a waiter exists no second ask is sent, so a page that redraws often costs one message
    // per icon until the answer or the lapse.
    if (m_iconWaiters.count(key))
        return std::nullopt;
    IconWaiter waiter;
    waiter.lapse = deadlineTimer(m_options.timers);
    waiter.lapse->start(kIconLapse, [self = QPointer<NoticeHub>(this), key] {
        if (!self)
            return;
        const auto found = self->m_iconWaiters.find(key);
        if (found == self->m_iconWaiters.end())
            return;
        // The erase destroys the waiter together with its completer, so a copy is taken first to
        // answer those still waiting.
        toolkit::Completer<std::optional<QByteArray>> answer = found->second.answer;
        self->m_iconWaiters.erase(found);
        answer.complete(std::nullopt);
    });
    m_iconWaiters.emplace(key, std::move(waiter));
    if (const std::shared_ptr<Link> link = linkOf(linkId)) {
        // The waiter and the ask are recorded before the message goes out, because heardIcon
        // throws away an answer whose key is not in m_asked.
        m_asked.insert(key);
        link->send(notice_link::iconAsk(package));
    }
    return std::nullopt;
}

Task<std::optional<QByteArray>> NoticeHub::icon(QString linkId, QString package) {
    const QString key = iconKey(linkId, package);
    if (const std::optional<QByteArray> known = m_icons.get(key))
        co_return known->isEmpty() ? std::nullopt : known;
    (void)iconOf(linkId, package);
    // Looked up again because iconOf may have just created the waiter, or may have joined one
    // already running.
    const auto waiter = m_iconWaiters.find(key);
    if (waiter == m_iconWaiters.end())
        co_return std::nullopt;
    const toolkit::Completer<std::optional<QByteArray>> answer = waiter->second.answer;
    // The caller gives up after 3 seconds, but the waiter stays for up to 8. An answer at 5
    // seconds comes too late for this call, yet heardIcon caches it and emits changed, so the next
    // call finds it.
    std::optional<QByteArray> got = co_await withDeadline(answer, kIconWait, std::nullopt, m_options.timers);
    co_return got;
}

void NoticeHub::setSendOwn(bool on) {
    // The flag is set before greetAll because receives reads it. Switched off, each open link gets
    // a hello with sends false; switched on, permitted links get the list as well.
    m_sendOwn = on;
    emit changed();
    greetAll();
    startDetached(storeSwitch(m_preferences, kSendKey, on), kTag);
}

void NoticeHub::setShowOthers(bool on) {
    m_showOthers = on;
    emit changed();
    // Only the alerts are cleared. The notices stay in their stores, so the pages still list them
    // while alerts are off.
    if (!on && m_alerts)
        for (auto store = m_notices.cbegin(); store != m_notices.cend(); ++store)
            if (!store->isEmpty())
                m_alerts->clear(store.key());
    startDetached(storeSwitch(m_preferences, kShowKey, on), kTag);
}

Task<bool> NoticeHub::openOwnSettings() {
    // No host, or one that failed: nothing was shown.
    const std::optional<QVariant> answer = co_await askHost(m_io, QStringLiteral("openSettings"), QVariantMap());
    // The host answers whether the page was shown: false is an answer too.
    co_return answer && answer->toBool();
}

} // namespace parvolan
