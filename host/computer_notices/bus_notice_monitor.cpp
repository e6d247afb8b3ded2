/*
 * Listens in on desktop notifications by turning a private D-Bus connection into a monitor. A
 * thread of its own connects, asks the bus for monitoring with a fixed set of match rules, then
 * dispatches messages to a filter that reads them into small structs. Each result is posted to the
 * context object's thread, so the listener's functions never run on the monitor's thread. The
 * first post tells whether monitoring was allowed; if the connection later goes away by itself, a
 * last one tells that it ended.
 */
#include "host/computer_notices/bus_notice_monitor.h"

#include <QMetaObject>

#include <dbus/dbus.h>

#include <cstring>
#include <memory>

namespace parvolan {

namespace {

// The match rules below spell these names out again, so a changed name has to change in both
// places.
constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";
constexpr char kToolkitInterface[] = "org.gtk.Notifications";

// Only the notification service's own traffic: a sender given as a well-known name matches
// whoever owns that name, so another program cannot pass itself off as the desktop.
const char* const kMonitorRules[] = {
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    "type='method_return',sender='org.freedesktop.Notifications'",
    "type='error',sender='org.freedesktop.Notifications'",
    "type='signal',sender='org.freedesktop.Notifications',interface='org.freedesktop.Notifications',"
    "member='NotificationClosed'",
    // The toolkit's service keeps no numbers of its own: a notification is its application id
    // and the id the program chose, and goes when the program withdraws it. GLib asks for no
    // answer to either call.
    "type='method_call',destination='org.gtk.Notifications',interface='org.gtk.Notifications',"
    "member='AddNotification'",
    "type='method_call',destination='org.gtk.Notifications',interface='org.gtk.Notifications',"
    "member='RemoveNotification'",
};

// How long the thread waits on the bus before it looks whether it should stop.
constexpr int kMonitorWakeMs = 100;

// libdbus wants a private connection closed before its last reference is dropped; unref alone is
// not enough.
struct MonitorConnectionDrop {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using MonitorConnection = std::unique_ptr<DBusConnection, MonitorConnectionDrop>;

// A DBusError must be initialised before libdbus is given it, and freed if it was set; freeing one
// that was never set does nothing.
struct BusErrorGuard {
    DBusError error;
    BusErrorGuard() { dbus_error_init(&error); }
    ~BusErrorGuard() { dbus_error_free(&error); }
};

// Copies at most kFieldBytes bytes, so a poster's huge text is not carried along. Null becomes an
// empty string.
QString boundedText(const char* text) {
    if (!text)
        return {};
    return QString::fromUtf8(text, qsizetype(strnlen(text, BusNoticeMonitor::kFieldBytes)));
}

// The next argument as a string when it is one; the iterator moves on either way.
QString nextString(DBusMessageIter& it, bool& ok) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) {
        ok = false;
        return {};
    }
    // libdbus hands out a pointer into the message itself, valid only as long as the message;
    // boundedText makes the copy.
    const char* text = nullptr;
    dbus_message_iter_get_basic(&it, &text);
    dbus_message_iter_next(&it);
    return boundedText(text);
}

// A wrong type gives 0, clears ok and leaves the iterator where it was. ok is never set back to
// true, so a caller can read several arguments and test it once at the end.
quint32 nextUint(DBusMessageIter& it, bool& ok) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) {
        ok = false;
        return 0;
    }
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&it, &value);
    dbus_message_iter_next(&it);
    return value;
}

// Action lists come as identifier and label pairs; only whether "default" is offered matters.
bool offersDefault(DBusMessageIter& actions) {
    if (dbus_message_iter_get_arg_type(&actions) != DBUS_TYPE_ARRAY)
        return false;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&actions, &entry);
    // Twice kListEntries because each action takes two strings. The bound keeps a very long list
    // from holding up the thread.
    for (int index = 0; index < BusNoticeMonitor::kListEntries * 2; ++index) {
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            return false;
        const char* text = nullptr;
        dbus_message_iter_get_basic(&entry, &text);
        // Even places hold identifiers and odd ones labels: in "open", "default", "default",
        // "Show" the label at 1 is passed over and the identifier at 2 matches.
        if (index % 2 == 0 && text && std::strcmp(text, "default") == 0)
            return true;
        if (!dbus_message_iter_next(&entry))
            return false;
    }
    return false;
}

// The string entry `key` of an a{sv} dictionary (a Notify call's hints, a toolkit notification's
// description), when it is one.
QString dictionaryText(DBusMessageIter& fields, const char* key, bool* present = nullptr) {
    // Set to false before anything else, so each early return leaves a definite answer.
    if (present)
        *present = false;
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_ARRAY)
        return {};
    DBusMessageIter entry;
    dbus_message_iter_recurse(&fields, &entry);
    for (int index = 0; index < BusNoticeMonitor::kListEntries; ++index) {
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_DICT_ENTRY)
            return {};
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        const char* name = nullptr;
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&pair, &name);
            // The iterator moves from key to value within this condition, and only once the key
            // matches. Entries with another key, or with a value that is not a variant, are passed
            // over.
            if (name && std::strcmp(name, key) == 0 && dbus_message_iter_next(&pair)
                && dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_VARIANT) {
                // Tells that the key is there whatever its type: a value that is not a string
                // gives present as true and an empty text.
                if (present)
                    *present = true;
                DBusMessageIter value;
                dbus_message_iter_recurse(&pair, &value);
                bool ok = true;
                const QString text = nextString(value, ok);
                return ok ? text : QString();
            }
        }
        if (!dbus_message_iter_next(&entry))
            return {};
    }
    return {};
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
bool readNotify(DBusMessage* message, BusNotify& notify) {
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it))
        return false;
    bool ok = true;
    notify.appName = nextString(it, ok);
    notify.replaces = nextUint(it, ok);
    nextString(it, ok); // the icon: a path or theme name of the poster's, not shown elsewhere
    notify.summary = nextString(it, ok);
    notify.body = nextString(it, ok);
    // The arguments are read by position, so one wrong type makes the rest meaningless and the
    // whole call is passed over. Actions and hints are looser: a wrong type there only means no
    // default action or no desktop entry.
    if (!ok)
        return false;
    notify.hasDefaultAction = offersDefault(it);
    // offersDefault looks inside the array without moving past it; this step goes on to the hints.
    dbus_message_iter_next(&it);
    notify.desktopEntry = dictionaryText(it, "desktop-entry");
    // The service's answer is addressed to this sender and carries this serial as its reply
    // serial, so the two together tie the answer, and the number in it, to this call.
    notify.sender = boundedText(dbus_message_get_sender(message));
    notify.serial = dbus_message_get_serial(message);
    return !notify.sender.isEmpty();
}

// AddNotification(app_id, id, {"title", "body", "default-action", ...}).
bool readToolkitAdd(DBusMessage* message, BusNotify& notify) {
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it))
        return false;
    bool ok = true;
    notify.desktopEntry = nextString(it, ok);
    notify.toolkitId = nextString(it, ok);
    if (!ok || notify.toolkitId.isEmpty())
        return false;
    // An iterator is a plain value that marks a place. Each lookup starts from a copy of the
    // dictionary's place, so the order of its entries does not matter.
    DBusMessageIter fields = it;
    notify.summary = dictionaryText(fields, "title");
    fields = it;
    notify.body = dictionaryText(fields, "body");
    fields = it;
    // Only whether the key is there counts; its text is thrown away.
    dictionaryText(fields, "default-action", &notify.hasDefaultAction);
    notify.sender = boundedText(dbus_message_get_sender(message));
    notify.serial = dbus_message_get_serial(message);
    return !notify.sender.isEmpty();
}

bool readToolkitRemove(DBusMessage* message, BusToolkitWithdraw& withdraw) {
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it))
        return false;
    bool ok = true;
    withdraw.appId = nextString(it, ok);
    withdraw.id = nextString(it, ok);
    return ok;
}

} // namespace

// The thread starts in the body, once the address, context and listener are set. The listener must
// fill in started, notify, reply, closed and ended, which are called untested; only withdrawn may
// be empty. The context has to outlive this object, since the thread posts to it until joined.
BusNoticeMonitor::BusNoticeMonitor(QByteArray address, QObject* context, Listener listener)
    : m_address(std::move(address)), m_context(context), m_listener(std::move(listener)) {
    m_thread = std::thread([this] { run(); });
}

// The join takes up to about kMonitorWakeMs on a quiet bus, or as long as the BecomeMonitor call
// blocks, at most 5 seconds, when the thread is still waiting for that answer.
BusNoticeMonitor::~BusNoticeMonitor() {
    m_stop = true;
    m_thread.join();
}

// Work runs later in the context's event loop, in the order posted, possibly after the monitor is
// gone. That is why the callers capture copies of the listener's functions and the data, never
// this.
template <typename F>
void BusNoticeMonitor::post(F&& work) {
    QMetaObject::invokeMethod(m_context, std::forward<F>(work), Qt::QueuedConnection);
}

void BusNoticeMonitor::run() {
    BusErrorGuard failure;
    // Private because a monitor can no longer be used for ordinary calls, which would break a
    // connection shared with other code in the process.
    MonitorConnection connection(m_address.isEmpty()
                              ? dbus_bus_get_private(DBUS_BUS_SESSION, &failure.error)
                              : dbus_connection_open_private(m_address.constData(), &failure.error));
    // dbus_bus_get_private registers with the bus by itself, but a connection opened by address
    // does not, and the bus takes no other call before that.
    if (connection && !m_address.isEmpty() && !dbus_bus_register(connection.get(), &failure.error))
        connection.reset();
    bool allowed = false;
    if (connection) {
        // For a connection to the bus, libdbus by default ends the whole process when it is lost.
        dbus_connection_set_exit_on_disconnect(connection.get(), false);
        DBusMessage* become = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
        // libdbus takes an array argument as the address of a pointer to its first element, hence
        // the named pointer.
        const char** rules = const_cast<const char**>(kMonitorRules);
        const dbus_uint32_t flags = 0;
        dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rules, int(std::size(kMonitorRules)),
                                 DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
        BusErrorGuard refused;
        DBusMessage* answer =
            dbus_connection_send_with_reply_and_block(connection.get(), become, 5000, &refused.error);
        dbus_message_unref(become);
        // An error answer or a timeout comes back as null, so any answer at all means the bus
        // agreed.
        allowed = answer != nullptr;
        if (answer)
            dbus_message_unref(answer);
    }
    post([started = m_listener.started, allowed] { started(allowed); });
    if (!allowed)
        return;

    // Every message is taken here and none is left for the library's defaults: those would
    // answer method calls meant for others, and a monitor that sends is thrown off the bus.
    struct Hands {
        BusNoticeMonitor* self;
        bool ended = false;
    } hands{this};
    dbus_connection_add_filter(
        connection.get(),
        [](DBusConnection*, DBusMessage* message, void* data) -> DBusHandlerResult {
            auto* hands = static_cast<Hands*>(data);
            BusNoticeMonitor* const self = hands->self;
            const int type = dbus_message_get_type(message);
            // libdbus makes this signal itself when the connection is lost; it does not come over
            // the bus.
            if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
                hands->ended = true;
            } else if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                BusNotify notify;
                BusToolkitWithdraw withdraw;
                // Both kinds of notification go to the same listener function; only readToolkitAdd
                // fills in toolkitId. A call that cannot be read is dropped without a word.
                if ((dbus_message_is_method_call(message, kNotificationsInterface, "Notify") && readNotify(message, notify))
                    || (dbus_message_is_method_call(message, kToolkitInterface, "AddNotification")
                        && readToolkitAdd(message, notify)))
                    self->post([heard = self->m_listener.notify, notify] { heard(notify); });
                else if (dbus_message_is_method_call(message, kToolkitInterface, "RemoveNotification")
                         && readToolkitRemove(message, withdraw) && self->m_listener.withdrawn)
                    self->post([heard = self->m_listener.withdrawn, withdraw] { heard(withdraw); });
            } else if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
                // The rules let through every answer the service sends, not just those to Notify.
                // The listener has to pick its own by destination and reply serial; an answer that
                // does not begin with a number has id 0.
                BusNotifyReply reply;
                reply.destination = boundedText(dbus_message_get_destination(message));
                reply.replySerial = dbus_message_get_reply_serial(message);
                reply.returned = type == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                if (reply.returned) {
                    DBusMessageIter it;
                    bool ok = dbus_message_iter_init(message, &it);
                    reply.id = ok ? nextUint(it, ok) : 0;
                }
                self->post([heard = self->m_listener.reply, reply] { heard(reply); });
            } else if (dbus_message_is_signal(message, kNotificationsInterface, "NotificationClosed")) {
                DBusMessageIter it;
                bool ok = dbus_message_iter_init(message, &it);
                // Only the number is read; the reason that follows it in the signal is not passed
                // on.
                const quint32 id = ok ? nextUint(it, ok) : 0;
                if (ok)
                    self->post([heard = self->m_listener.closed, id] { heard(id); });
            }
            return DBUS_HANDLER_RESULT_HANDLED;
        },
        &hands, nullptr);

    // One call dispatches at most one message and waits only when none is there, so m_stop is
    // looked at between messages on a busy bus too.
    while (!m_stop && !hands.ended) {
        if (!dbus_connection_read_write_dispatch(connection.get(), kMonitorWakeMs))
            break;
    }
    // Not posted when the destructor asked for the stop, nor when monitoring was refused, which
    // started(false) has already told.
    if (!m_stop)
        post([ended = m_listener.ended] { ended(); });
}

} // namespace parvolan
