/*
 * Builds the notification, message and call tiles of a linked device and sends a click on one to
 * its page. `abilities` turns the page id into a link key, gathers what the hub holds under that
 * key into a `Said`, and leaves the choice of tiles and words to the static `tilesOf`. `act` looks
 * the key up in the same way and hands it to the `open` callback. No tile is stored: a change in
 * the hub is passed on as `changed`, and the tiles are worked out afresh on the next call.
 */
#include "app/services/phone_live/phone_live_feature.h"

#include "app/services/phone_link/notice_hub.h"

namespace parvolan {

namespace {

// The word for the device in the texts: this build calls a computer a computer.
QString wordOf(const QString& kind) {
    // Any other kind, an empty one included, reads as "phone": "tablet" gives "Allow it on the
    // phone".
    if (kind == QLatin1String("computer") || kind == QLatin1String("browser"))
        return kind;
    return QStringLiteral("phone");
}

LiveAbility tile(DeviceAbility ability, const char* icon, const char* label, SoundTone tone, QString detail) {
    LiveAbility made;
    made.ability = ability;
    made.icon = QString::fromLatin1(icon);
    made.label = QString::fromLatin1(label);
    made.tone = tone;
    made.detail = std::move(detail);
    return made;
}

} // namespace

PhoneLiveFeature::PhoneLiveFeature(NoticeHub& hub, Links links, QObject* parent)
    : LiveFeature(parent), m_hub(&hub), m_links(std::move(links)) {
    // Notices and calls feed the same list of tiles, so both hub signals end in the one `changed`.
    connect(&hub, &NoticeHub::changed, this, &LiveFeature::changed);
    connect(&hub, &NoticeHub::callsChanged, this, &LiveFeature::changed);
}

QList<LiveAbility> PhoneLiveFeature::tilesOf(const Said& said, const QString& word) {
    QList<LiveAbility> tiles;
    const QJsonObject& hello = said.hello;
    if (hello.value(QStringLiteral("can")).toBool()) {
        QString detail;
        // The first obstacle wins: permission, then the sending switch, and the count only when
        // both are true. With 3 notices but `allowed` false the text asks for permission and the 3
        // stay unmentioned.
        if (!hello.value(QStringLiteral("allowed")).toBool())
            detail = QStringLiteral("Allow it on the ") + word;
        else if (!hello.value(QStringLiteral("sends")).toBool())
            detail = QStringLiteral("Off on the ") + word;
        else if (said.notices == 0)
            detail = QStringLiteral("All caught up");
        else if (said.notices == 1)
            detail = QStringLiteral("1 new");
        else
            detail = QStringLiteral("%1 new").arg(said.notices);
        tiles.append(tile(DeviceAbility::Notices, "notifications", "Notifications", SoundTone::Sound, detail));
    }
    // Only a phone that says what it is and whose own pages are reachable gets its texts and calls.
    const QJsonValue phone = hello.value(QStringLiteral("phone"));
    if (!phone.isObject() || !said.reachable)
        return tiles;
    const QJsonObject record = phone.toObject();
    const bool enabled = record.value(QStringLiteral("enabled")).toBool();
    if (record.value(QStringLiteral("canText")).toBool())
        tiles.append(tile(DeviceAbility::Messages, "chat", "Messages", SoundTone::Sound,
                          enabled ? QStringLiteral("Read and send its texts") : QStringLiteral("Turn it on on the ") + word));
    // A current call outranks the `enabled` switch, and every state other than "ringing" reads as
    // being on a call.
    QString calls;
    if (said.callState)
        calls = *said.callState == QLatin1String("ringing") ? said.caller + QStringLiteral(" is calling")
                                                            : QStringLiteral("On a call with ") + said.caller;
    else
        calls = enabled ? QStringLiteral("Its SIM or WhatsApp") : QStringLiteral("Turn it on on the ") + word;
    LiveAbility call = tile(DeviceAbility::Calls, "call", "Calls", SoundTone::Camera, calls);
    call.on = said.callState.has_value();
    tiles.append(call);
    return tiles;
}

QList<LiveAbility> PhoneLiveFeature::abilities(const QString& device, const QString& kind) const {
    if (!m_hub || !m_links.keyOf || !m_links.open)
        return {};
    const std::optional<QString> key = m_links.keyOf(device);
    if (!key || !m_hub->linked(*key))
        return {};
    Said said;
    said.hello = m_hub->helloOf(*key);
    said.notices = int(m_hub->of(*key).size());
    if (const auto call = m_hub->calls().constFind(*key); call != m_hub->calls().constEnd()) {
        said.callState = call->state;
        said.caller = call->who();
    }
    // An unset `reachable` callback counts as not reachable, which leaves the Notifications tile
    // at most.
    said.reachable = m_links.reachable && m_links.reachable(*key);
    return tilesOf(said, wordOf(kind));
}

void PhoneLiveFeature::act(DeviceAbility ability, const QString& device, const QString& name) {
    if (ability != DeviceAbility::Notices && ability != DeviceAbility::Messages && ability != DeviceAbility::Calls)
        return;
    if (!m_links.keyOf || !m_links.open)
        return;
    // Tiles carry no link key, so it is looked up again at the click; without one the click does
    // nothing.
    if (const std::optional<QString> key = m_links.keyOf(device))
        m_links.open(ability, *key, name);
}

} // namespace parvolan
