#include "app/services/phone_link/local_notice_alerts.h"

#include "app/core/async/detached.h"
#include "app/core/notify/desktop_alerts.h"
#include "app/core/notify/notification_taps.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace parvolan {

namespace {

const QString kNoticeWord = QStringLiteral("notice");
const QString kCallWord = QStringLiteral("call");
const QString kCallKey = QStringLiteral(":call");
const QString kAlertsTag = QStringLiteral("NoticeAlerts");

QString payloadOf(const QJsonObject& payload) {
    return QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

} // namespace

LocalNoticeAlerts::LocalNoticeAlerts(NoticeHub& hub, DesktopAlerts& desktop, NotificationTaps& taps)
    : m_hub(&hub), m_desktop(desktop), m_taps(&taps) {
    m_waiting->owner = this;
    m_tapHandler = taps.addHandler([this](const NotificationTap& tap) { return respond(tap); });
}

LocalNoticeAlerts::~LocalNoticeAlerts() {
    m_waiting->owner = nullptr;
    if (m_taps)
        m_taps->removeHandler(m_tapHandler);
}

int LocalNoticeAlerts::idOf(const QString& a, const QString& b) {
    // A digest rather than qHash: qHash is seeded per process, and an id that stays the same
    // across a restart lets the desktop keep grouping one device's alert as one.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(a.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(b.toUtf8());
    const QByteArray digest = hash.result();
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uchar>(digest[i]);
    return static_cast<int>((value & 0x3FFFFFFFu) | 0x10000000u);
}

void LocalNoticeAlerts::show(const VelkNotice& notice, const QString& deviceName) {
    const int id = idOf(notice.link, notice.key);
    DesktopAlert alert;
    alert.id = id;
    alert.title = notice.title.isEmpty() ? notice.app : notice.title;
    // The desktop's notifications have no subtitle: it leads the body.
    const QString subtitle = QStringLiteral("%1 · %2").arg(notice.app, deviceName);
    alert.body = notice.text.isEmpty() ? subtitle : subtitle + QLatin1Char('\n') + notice.text;
    // The answer typed here goes to the device's first button that takes one; the device's other
    // buttons come too, where the desktop has room for them.
    if (notice.replyAt() >= 0) {
        alert.actions.append({kReplyAction, QStringLiteral("Reply")});
        alert.reply = DesktopAlert::Reply{kReplyAction, QStringLiteral("Message")};
    }
    for (int index = 0; index < notice.actions.size(); ++index)
        if (!notice.actions[index].reply)
            alert.actions.append({kActPrefix + QString::number(index), notice.actions[index].title});
    alert.actions.append({kOpenAction, QStringLiteral("Open there")});
    QJsonObject payload;
    payload.insert(QStringLiteral("w"), kNoticeWord);
    payload.insert(QStringLiteral("d"), notice.link);
    payload.insert(QStringLiteral("k"), notice.key);
    payload.insert(QStringLiteral("r"), notice.replyAt());
    alert.payload = payloadOf(payload);
    m_shown[notice.link].insert(id);
    // The sender's face, else its application's icon: one this computer has shows at once, one
    // not known yet is asked of the device and the alert waits a little for it (the hub's wait).
    m_waiting->tickets.remove(id);
    if (notice.avatar || !m_hub || notice.package.isEmpty()) {
        if (notice.avatar)
            alert.picture = *notice.avatar;
        m_desktop.show(alert);
        return;
    }
    const quint64 ticket = ++m_waiting->next;
    m_waiting->tickets.insert(id, ticket);
    startDetached(showWithIcon(m_waiting, m_hub, std::move(alert), notice.link, notice.package, ticket), kAlertsTag);
}

Task<void> LocalNoticeAlerts::showWithIcon(std::shared_ptr<Waiting> waiting, QPointer<NoticeHub> hub, DesktopAlert alert,
                                           QString linkId, QString package, quint64 ticket) {
    std::optional<QByteArray> icon;
    if (hub) {
        // A known icon (or a known "none") answers without waiting.
        std::optional<QByteArray> got = co_await hub->icon(linkId, package);
        icon = std::move(got);
    }
    // Shown again, cancelled or cleared meanwhile, or the alerts are gone: nothing goes up.
    if (!waiting->owner || waiting->tickets.value(alert.id) != ticket)
        co_return;
    waiting->tickets.remove(alert.id);
    alert.picture = icon.value_or(QByteArray());
    waiting->owner->m_desktop.show(alert);
}

void LocalNoticeAlerts::cancel(const QString& linkId, const QString& key) {
    const int id = idOf(linkId, key);
    m_waiting->tickets.remove(id);
    const auto found = m_shown.find(linkId);
    if (found != m_shown.end()) {
        found->remove(id);
        if (found->isEmpty())
            m_shown.erase(found);
    }
    m_desktop.close(id);
}

void LocalNoticeAlerts::clear(const QString& linkId) {
    const QSet<int> ids = m_shown.take(linkId);
    for (const int id : ids) {
        m_waiting->tickets.remove(id);
        m_desktop.close(id);
    }
}

void LocalNoticeAlerts::ringing(const QString& linkId, const QString& deviceName, const PhoneCall& call) {
    DesktopAlert alert;
    alert.id = idOf(linkId, kCallKey);
    alert.title = call.who();
    const QString subtitle = QStringLiteral("Incoming call on %1").arg(deviceName);
    const QString text = call.name && call.number ? *call.number
                                                  : QStringLiteral("Answer it on %1 or here").arg(deviceName);
    alert.body = subtitle + QLatin1Char('\n') + text;
    alert.actions = {{kAnswerAction, QStringLiteral("Answer")}, {kDeclineAction, QStringLiteral("Decline")}};
    QJsonObject payload;
    payload.insert(QStringLiteral("w"), kCallWord);
    payload.insert(QStringLiteral("d"), linkId);
    alert.payload = payloadOf(payload);
    alert.urgent = true;
    m_desktop.show(alert);
}

void LocalNoticeAlerts::ringOff(const QString& linkId) {
    m_desktop.close(idOf(linkId, kCallKey));
}

bool LocalNoticeAlerts::respond(const NotificationTap& tap) {
    // Other alerts' payloads (a plain word, say) are not JSON objects: they are left to their own.
    const QJsonObject payload = QJsonDocument::fromJson(tap.payload.toUtf8()).object();
    const QJsonValue link = payload.value(QStringLiteral("d"));
    if (!link.isString())
        return false;
    const QString word = payload.value(QStringLiteral("w")).toString();
    if (word == kNoticeWord) {
        const QJsonValue key = payload.value(QStringLiteral("k"));
        if (!key.isString() || !m_hub)
            return true;
        if (tap.actionId == kReplyAction) {
            // The button it answers was chosen when the alert went up: a reply never lands on
            // a button the person did not see as "Reply".
            const QString text = tap.text.trimmed();
            const QJsonValue at = payload.value(QStringLiteral("r"));
            const int index = at.isDouble() && at.toDouble() == double(at.toInt()) ? at.toInt() : -1;
            if (!text.isEmpty() && index >= 0 && index < VelkNotice::kActionLimit)
                m_hub->act(link.toString(), key.toString(), index, text);
            return true;
        }
        if (tap.actionId.startsWith(kActPrefix)) {
            bool number = false;
            const int index = tap.actionId.mid(kActPrefix.size()).toInt(&number);
            if (number && index >= 0 && index < VelkNotice::kActionLimit)
                m_hub->act(link.toString(), key.toString(), index, std::nullopt);
            return true;
        }
        m_hub->open(link.toString(), key.toString());
        return true;
    }
    if (word == kCallWord) {
        if (!m_hub)
            return true;
        // The device ends a declined call: "end" is its word for both hanging up and declining.
        if (tap.actionId == kAnswerAction)
            m_hub->callDo(link.toString(), QStringLiteral("answer"));
        else if (tap.actionId == kDeclineAction)
            m_hub->callDo(link.toString(), QStringLiteral("end"));
        return true;
    }
    return false;
}

} // namespace parvolan
