/*
 * Turns method calls on one channel into desktop notifications and sends the person's answers back
 * on another. A show call creates or reuses the map entry for its id; the notification's callbacks
 * carry only that id, so tapped and replied look the entry up again when an answer comes. Typed
 * text reaches replied either from the notification or from the window askReply opens. The turn
 * counter orders the entries by age, and zero marks a closed one, whose late answers are dropped.
 */
#include "host/local_alerts.h"

#include <QVariantList>

#include <algorithm>

namespace parvolan {

namespace {

// A missing key or a value of another type, such as a number, gives an empty string.
QString textOf(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

LocalAlerts::LocalAlerts(toolkit::BinaryMessenger& messenger, QDBusConnection bus)
    : m_channel(messenger, QStringLiteral("parvolan/alerts"))
    , m_taps(messenger, QStringLiteral("parvolan/notifications"))
    , m_bus(std::move(bus)) {
    // The channel lives and dies with this object, so its handler may reach it.
    m_channel.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        const QVariantMap arguments = call.argumentMap();
        bool known = false;
        const int id = arguments.value(QStringLiteral("id")).toInt(&known);
        // Checked once for both methods, so show can convert the id again without a check of its
        // own.
        if (!known) {
            result.error(QStringLiteral("bad_arguments"), QStringLiteral("An alert needs its id"));
            return;
        }
        if (call.method == QLatin1String("show")) {
            show(arguments);
            result.success(true);
        } else if (call.method == QLatin1String("close")) {
            close(id);
            result.success(true);
        } else {
            result.notImplemented();
        }
    });
}

LocalAlerts::~LocalAlerts() {
    for (auto& [id, alert] : m_alerts)
        if (alert.replying)
            alert.replying->close();
}

void LocalAlerts::show(const QVariantMap& arguments) {
    const int id = arguments.value(QStringLiteral("id")).toInt();
    auto found = m_alerts.find(id);
    if (found == m_alerts.end()) {
        // Only a new id can push another out; showing an id already held never does. With turns 5,
        // 0 and 9 the entry at 0 goes, since close sets that value.
        if (m_alerts.size() >= kAlertLimit) {
            const auto stalest = std::min_element(m_alerts.begin(), m_alerts.end(), [](const auto& a, const auto& b) {
                return a.second.turn < b.second.turn;
            });
            // The entry only watches its reply window through a QPointer, so erasing the entry
            // would leave that window on screen.
            if (stalest->second.replying)
                stalest->second.replying->close();
            m_alerts.erase(stalest);
        }
        Alert alert;
        // The callbacks hold the id rather than a reference, because the entry is still a local
        // here and is moved into the map below.
        alert.notification = std::make_unique<DesktopNotification>(
            m_bus, [this, id](const QString& action) { tapped(id, action); });
        alert.notification->setOnReply(
            [this, id](const QString& action, const QString& text) { replied(id, action, text); });
        found = m_alerts.emplace(id, std::move(alert)).first;
    }
    Alert& alert = found->second;
    alert.payload = textOf(arguments, QStringLiteral("payload"));
    // Counted up before use, so a shown alert gets at least 1 and never the closed mark.
    alert.turn = ++m_turn;

    DesktopNotification::Content content;
    content.title = textOf(arguments, QStringLiteral("title"));
    content.text = textOf(arguments, QStringLiteral("body"));
    alert.title = content.title;
    alert.body = content.text;
    // A click on the notification itself is the alert's first answer.
    content.actions.append({DesktopNotification::kDefaultAction, QStringLiteral("Open")});
    for (const QVariant& entry : arguments.value(QStringLiteral("actions")).toList()) {
        const QVariantMap action = entry.toMap();
        const QString actionId = textOf(action, QStringLiteral("id"));
        if (!actionId.isEmpty() && actionId != DesktopNotification::kDefaultAction)
            content.actions.append({actionId, textOf(action, QStringLiteral("label"))});
    }
    const QVariantMap reply = arguments.value(QStringLiteral("reply")).toMap();
    const QString replyAction = textOf(reply, QStringLiteral("action"));
    const bool offered = std::any_of(content.actions.cbegin(), content.actions.cend(),
                                     [&](const DesktopNotification::Action& action) { return action.id == replyAction; });
    if (offered)
        content.reply = DesktopNotification::Reply{replyAction, textOf(reply, QStringLiteral("hint"))};
    // Kept apart because content is moved away below, while tapped still needs to know which
    // action wants text.
    alert.reply = content.reply;
    const QVariant picture = arguments.value(QStringLiteral("picture"));
    if (picture.typeId() == QMetaType::QByteArray)
        content.picture = picture.toByteArray();
    const bool urgent = arguments.value(QStringLiteral("urgent")).toBool();
    // The notification standard wants the urgency as a byte, hence uchar; a plain int would travel
    // over D-Bus as another type. Level 2 is critical, 1 is normal.
    content.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("parvolan")},
                     {QStringLiteral("category"), urgent ? QStringLiteral("call") : QStringLiteral("device")},
                     {QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1)}};
    alert.notification->show(std::move(content));
}

void LocalAlerts::close(int id) {
    const auto found = m_alerts.find(id);
    if (found == m_alerts.end())
        return;
    // Hidden, not dropped: a notification still being put up is closed once the desktop has
    // said which it is, where dropping it would leave it there for good. Closed ones go first.
    found->second.notification->hide();
    // From here tapped and replied ignore this alert; a later show with the same id reuses the
    // entry and gives it a new turn.
    found->second.turn = 0;
    // An answer to what has gone would land on nothing the person still sees.
    if (found->second.replying)
        found->second.replying->close();
}

void LocalAlerts::tapped(int id, const QString& action) {
    const auto found = m_alerts.find(id);
    if (found == m_alerts.end() || found->second.turn == 0)
        return;
    const QString actionId = action == DesktopNotification::kDefaultAction ? QString() : action;
    // A typed answer the desktop could not take on the notification is asked for here.
    if (found->second.reply && found->second.reply->action == actionId) {
        // Nothing is sent yet; the tap goes out through replied once the text is entered.
        askReply(id, actionId, found->second.reply->hint);
        return;
    }
    m_taps.invokeMethodDetached(QStringLiteral("tap"), QVariantMap{{QStringLiteral("actionId"), actionId},
                                                                   {QStringLiteral("payload"), found->second.payload}});
}

// Reached from the notification and from the reply window alike, so the check for a closed alert
// covers both ways.
void LocalAlerts::replied(int id, const QString& action, const QString& text) {
    const auto found = m_alerts.find(id);
    if (found == m_alerts.end() || found->second.turn == 0)
        return;
    m_taps.invokeMethodDetached(QStringLiteral("tap"), QVariantMap{{QStringLiteral("actionId"), action},
                                                                   {QStringLiteral("payload"), found->second.payload},
                                                                   {QStringLiteral("text"), text}});
}

void LocalAlerts::askReply(int id, const QString& action, const QString& hint) {
    // Relies on the caller having just found the id, as at() throws for one that is absent.
    Alert& alert = m_alerts.at(id);
    if (alert.replying) {
        alert.replying->raise();
        alert.replying->activateWindow();
        return;
    }
    alert.replying = new ReplyWindow(alert.title, alert.body, hint,
                                     [this, id, action](const QString& text) { replied(id, action, text); });
    alert.replying->show();
    alert.replying->activateWindow();
}

} // namespace parvolan
