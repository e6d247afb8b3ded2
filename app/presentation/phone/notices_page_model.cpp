/*
 * Turns what the notice hub knows about one device into rows for QML, or into a message that
 * stands in for them, and passes the person's actions back to the hub. A new device id or name, or
 * a change in the hub, runs rebuild(), which works everything out afresh and then emits changed.
 * The actions never touch the rows themselves: a dismissed notice leaves the list only when a
 * later rebuild no longer finds it. The hub is held by a guarded pointer, so each entry point
 * checks it first.
 */
#include "app/presentation/phone/notices_page_model.h"

#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/phone/phone_context.h"
#include "app/presentation/phone/phone_labels.h"
#include "app/services/phone_link/notice_hub.h"

namespace parvolan {

namespace {

// Only a real JSON true counts: a missing key, the number 1 or the string "true" all read as
// false.
bool isTrue(const QJsonObject& map, const char16_t* key) {
    const QJsonValue value = map.value(QStringView(key));
    return value.isBool() && value.toBool();
}

// A picture the page shows inline; the bytes came from the device and are only ever drawn.
QString pictureOf(const std::optional<QByteArray>& bytes) {
    // A missing picture and an empty one both give an empty string, so QML never gets a data URL
    // without data.
    if (!bytes || bytes->isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes->toBase64());
}

} // namespace

// The hub is taken from the context once, here; one set there later does not reach this model.
NoticesPageModel::NoticesPageModel(QObject* parent)
    : NoticesPageModel(PhoneContext::current().hub, parent) {}

NoticesPageModel::NoticesPageModel(NoticeHub* hub, QObject* parent)
    : QObject(parent)
    , m_hub(hub) {
    // Nothing is built yet: title, text and rows stay empty until a setter or the hub triggers the
    // first rebuild.
    if (m_hub)
        connect(m_hub, &NoticeHub::changed, this, &NoticesPageModel::rebuild);
}

void NoticesPageModel::setDeviceId(const QString& id) {
    if (id == m_deviceId)
        return;
    m_deviceId = id;
    // Every path through rebuild() emits changed, which is also the notify signal of the id, so no
    // emit is needed here.
    rebuild();
}

void NoticesPageModel::setDeviceName(const QString& name) {
    if (name == m_deviceName)
        return;
    m_deviceName = name;
    rebuild();
}

bool NoticesPageModel::available() const {
    return !m_hub.isNull();
}

QString NoticesPageModel::subtitle() const {
    // With three rows for "Tablet" this gives "Tablet  ·  3"; with none, the name alone.
    return m_rows.isEmpty() ? m_deviceName : m_deviceName + QStringLiteral("  ·  ") + QString::number(m_rows.size());
}

void NoticesPageModel::rebuild() {
    // The title must be cleared along with the rows, because further down a title that is not
    // empty means "show no list".
    m_rows.clear();
    m_listed.clear();
    m_emptyTitle.clear();
    m_emptyText.clear();
    const QString& name = m_deviceName;
    if (!m_hub || !m_hub->linked(m_deviceId)) {
        m_emptyTitle = QStringLiteral("Not connected to ") + name;
        m_emptyText = QStringLiteral("Keep Parvolan running on ") + name + QStringLiteral("; this fills in once it connects.");
        emit changed();
        return;
    }
    const QList<VelkNotice> notices = m_hub->of(m_deviceId);
    const QJsonObject hello = m_hub->helloOf(m_deviceId);
    // Only chooses between the two sets of permission steps below; if no link matches, the phone
    // wording is used.
    bool computer = false;
    for (const NoticeLinkInfo& link : m_hub->links())
        computer = computer || (link.id == m_deviceId && link.kind == QLatin1String("computer"));
    // The first check that fails decides the message. A device with can true but allowed and sends
    // both false is told to allow access, and hears about the switch only after that. An empty
    // hello stops at the first check.
    if (!isTrue(hello, u"can")) {
        m_emptyTitle = QStringLiteral("Nothing to show");
        m_emptyText = name + QStringLiteral(" can't share its notifications.");
    } else if (!isTrue(hello, u"allowed")) {
        m_emptyTitle = QStringLiteral("Allow it on ") + name;
        m_emptyText = computer ? QStringLiteral("On ") + name +
                                     QStringLiteral(": System Settings, Privacy & Security, Full Disk Access, then "
                                                    "turn on Parvolan.")
                               : QStringLiteral("On ") + name +
                                     QStringLiteral(": open Parvolan, Settings, Connection, Notifications, and allow "
                                                    "Notification access.");
    } else if (!isTrue(hello, u"sends")) {
        m_emptyTitle = QStringLiteral("Turned off on ") + name;
        m_emptyText = QStringLiteral("Turn on \"Send my notifications\" in Parvolan on ") + name +
                      QStringLiteral(", and give this device full access there.");
    } else if (notices.isEmpty()) {
        m_emptyTitle = QStringLiteral("All caught up");
        m_emptyText = QStringLiteral("New ones from ") + name + QStringLiteral(" show here and pop up on this device too.");
    }
    if (!m_emptyTitle.isEmpty()) {
        emit changed();
        return;
    }
    // Read once so that all rows are aged against the same moment; the labels then stand still
    // until the next rebuild.
    const QDateTime now = QDateTime::currentDateTime();
    for (const VelkNotice& notice : notices) {
        QVariantList actions;
        // The index is the position in the notice's own action list, which act() hands back to the
        // hub, so it must survive any filtering in the page.
        for (int i = 0; i < notice.actions.size(); ++i)
            actions.append(QVariantMap{{QStringLiteral("title"), notice.actions[i].title},
                                       {QStringLiteral("reply"), notice.actions[i].reply},
                                       {QStringLiteral("index"), i}});
        // A missing and an empty sub are treated alike, so no separator is left dangling after the
        // app name.
        const QString head = notice.sub && !notice.sub->isEmpty()
                                 ? notice.app + QStringLiteral("  ·  ") + *notice.sub
                                 : notice.app;
        // The face falls back to the app name when there is no title. A replyAt below zero means
        // the notice takes no reply, as reply() reads it.
        m_rows.append(QVariantMap{
            {QStringLiteral("key"), notice.key},
            {QStringLiteral("face"), notice.title.isEmpty() ? notice.app : notice.title},
            {QStringLiteral("head"), head},
            {QStringLiteral("ago"), PhoneLabels::ago(notice.time, now)},
            {QStringLiteral("title"), notice.title},
            {QStringLiteral("text"), notice.text},
            {QStringLiteral("canOpen"), notice.canOpen},
            {QStringLiteral("replyAt"), notice.replyAt()},
            {QStringLiteral("actions"), actions},
            {QStringLiteral("avatar"), pictureOf(notice.avatar)},
            {QStringLiteral("icon"), pictureOf(m_hub->iconOf(m_deviceId, notice.package))},
        });
        // Kept in step with m_rows: one key for each row, in the same order.
        m_listed.append(notice.key);
    }
    emit changed();
}

void NoticesPageModel::clearAll() {
    if (!m_hub)
        return;
    // Iterates over a copy, because a dismissal can make the hub signal a change, and the rebuild
    // that follows clears m_listed in the middle of the loop.
    const QStringList listed = m_listed;
    for (const QString& key : listed)
        m_hub->dismiss(m_deviceId, key);
}

void NoticesPageModel::open(const QString& key) {
    if (!m_hub)
        return;
    m_hub->open(m_deviceId, key);
    VelkToasts::showInRun(QStringLiteral("Opened on ") + m_deviceName, VelkToasts::Tone::Neutral);
}

void NoticesPageModel::act(const QString& key, int index) {
    // No text goes along with a plain action; reply() uses the same hub call with the typed text
    // in that place.
    if (m_hub)
        m_hub->act(m_deviceId, key, index, std::nullopt);
}

bool NoticesPageModel::reply(const QString& key, const QString& text) {
    const QString trimmed = text.trimmed();
    if (!m_hub || trimmed.isEmpty())
        return false;
    // Searches the hub's current notices rather than the rows, so a notice that has gone since the
    // last build gives false, and the reply index belongs to the notice as it is now.
    for (const VelkNotice& notice : m_hub->of(m_deviceId)) {
        if (notice.key != key)
            continue;
        if (notice.replyAt() < 0)
            return false;
        m_hub->act(m_deviceId, key, notice.replyAt(), trimmed);
        VelkToasts::showInRun(QStringLiteral("Reply sent"), VelkToasts::Tone::Success);
        // Leaves the loop right after acting, so it does not go on through the list once the hub
        // may have changed.
        return true;
    }
    return false;
}

void NoticesPageModel::dismiss(const QString& key) {
    if (m_hub)
        m_hub->dismiss(m_deviceId, key);
}

} // namespace parvolan
