/*
 * Keeps one device's abilities and lends in a form QML can show, and passes its actions on to the
 * registry of live things. `read` rebuilds it all from the registry when that changes or when the
 * fingerprint, kind or show-started flag is set, and emits `changed` only if the result differs.
 * The actions go the other way: they call the registry, and the view hears of their effect through
 * the registry's own signal.
 */
#include "app/presentation/live/velk_device_live.h"

#include "app/presentation/live/live_context.h"
#include "app/services/live/live_things.h"

#include <optional>

namespace parvolan {
namespace {

std::optional<DeviceAbility> abilityNamed(const QString& name) {
    // Walks the values from 0 to Calls, so Calls must stay the last ability; one added after it
    // would never be found by name.
    for (int i = 0; i <= static_cast<int>(DeviceAbility::Calls); ++i) {
        const auto ability = static_cast<DeviceAbility>(i);
        if (deviceAbilityName(ability) == name)
            return ability;
    }
    return std::nullopt;
}

// Sound shares are switches: the tile says whether it is on.
bool toggles(DeviceAbility ability) {
    return ability == DeviceAbility::Speaker || ability == DeviceAbility::Hear || ability == DeviceAbility::Mic ||
           ability == DeviceAbility::LendMic;
}

} // namespace

// The registry is taken from the context once, here, so the context must be set before this object
// is made. Without a registry the lists stay empty and `act` and `openFix` do nothing.
VelkDeviceLive::VelkDeviceLive(QObject* parent) : VelkDeviceLive(LiveContext::current().things, parent) {}

VelkDeviceLive::VelkDeviceLive(LiveThings* things, QObject* parent) : QObject(parent), m_things(things) {
    // No first `read` is needed, as there is no fingerprint to read for yet.
    if (m_things)
        connect(m_things, &LiveThings::changed, this, &VelkDeviceLive::read);
}

VelkDeviceLive::~VelkDeviceLive() = default;

void VelkDeviceLive::setFingerprint(const QString& fingerprint) {
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    read();
}

void VelkDeviceLive::setName(const QString& name) {
    if (name == m_name)
        return;
    // The name takes no part in `read`; it is only handed on by `act`, so a plain signal is
    // enough.
    m_name = name;
    emit changed();
}

void VelkDeviceLive::setKind(const QString& kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    read();
}

void VelkDeviceLive::setShowStarted(bool on) {
    if (on == m_showStarted)
        return;
    m_showStarted = on;
    read();
}

void VelkDeviceLive::read() {
    // The live things change whenever any engine does (a level, a picture's numbers): a view
    // only hears of it when this device's own words changed, else every tray on screen would
    // rebuild its tiles many times a second.
    const QVariantList abilitiesBefore = m_abilities;
    // Lends are compared in the form QML sees: text, tone and level id. A new `stop` alone is
    // stored but not announced.
    const QVariantList lendsBefore = lends();
    const bool anyOnBefore = m_anyOn;
    const bool canWorkBefore = m_canWork;
    const QVariantMap pictureBefore = m_screenPicture;
    const QVariantMap lookBefore = m_screenLook;
    m_abilities.clear();
    m_lends.clear();
    m_anyOn = false;
    m_canWork = false;
    m_screenPicture.clear();
    m_screenLook.clear();
    // With no registry or no fingerprint all stays cleared, and the comparison below still
    // announces that if something was shown before.
    if (m_things && !m_fingerprint.isEmpty()) {
        QList<DeviceAbility> shown;
        for (const auto& a : m_things->abilities(m_fingerprint, m_kind)) {
            shown.append(a.ability);
            m_anyOn = m_anyOn || a.on;
            // True as soon as the screen ability is listed, whether or not it is on.
            m_canWork = m_canWork || a.ability == DeviceAbility::Screen;
            // A picture counts only with a view of 0 or more and a known width; until then the map
            // stays empty.
            if (a.ability == DeviceAbility::Screen && a.view >= 0 && a.pictureWidth > 0)
                m_screenPicture = {{QStringLiteral("view"), a.view},
                                   {QStringLiteral("width"), a.pictureWidth},
                                   {QStringLiteral("height"), a.pictureHeight}};
            if (a.ability == DeviceAbility::Screen && !a.deviceLook.isEmpty())
                m_screenLook = a.deviceLook.toVariantMap();
            m_abilities.append(QVariantMap{{QStringLiteral("ability"), deviceAbilityName(a.ability)},
                                           {QStringLiteral("icon"), a.icon},
                                           {QStringLiteral("label"), a.label},
                                           {QStringLiteral("detail"), a.detail},
                                           {QStringLiteral("tone"), soundToneName(a.tone)},
                                           {QStringLiteral("on"), a.on},
                                           {QStringLiteral("busy"), a.busy},
                                           {QStringLiteral("failed"), a.failed},
                                           {QStringLiteral("fix"), a.fix},
                                           {QStringLiteral("levelId"), a.levelId},
                                           {QStringLiteral("toggles"), toggles(a.ability)}});
        }
        // The lends are asked for with the abilities just listed, so this must come after the
        // loop.
        if (m_showStarted)
            m_lends = m_things->lendsTo(m_fingerprint, shown);
    }
    if (m_abilities == abilitiesBefore && lends() == lendsBefore && m_anyOn == anyOnBefore &&
        m_canWork == canWorkBefore && m_screenPicture == pictureBefore && m_screenLook == lookBefore)
        return;
    emit changed();
}

// Keeps the order of `m_lends`, because `stopLend` takes a position in this list.
QVariantList VelkDeviceLive::lends() const {
    QVariantList lends;
    for (const auto& lend : m_lends)
        lends.append(QVariantMap{{QStringLiteral("text"), lend.text},
                                 {QStringLiteral("tone"), soundToneName(lend.tone)},
                                 {QStringLiteral("levelId"), lend.levelId}});
    return lends;
}

void VelkDeviceLive::act(const QString& ability) {
    // An unknown ability name is ignored, as it is in `openFix`.
    const auto chosen = abilityNamed(ability);
    if (m_things && chosen)
        m_things->act(*chosen, m_fingerprint, m_name, m_kind);
}

void VelkDeviceLive::openFix(const QString& ability, const QString& fix) {
    const auto chosen = abilityNamed(ability);
    if (m_things && chosen)
        m_things->openFix(*chosen, m_fingerprint, m_kind, fix);
}

void VelkDeviceLive::stopLend(int index) {
    // The list may have shrunk since the view was drawn, so an index that no longer fits does
    // nothing.
    if (index < 0 || index >= m_lends.size())
        return;
    // The stop may change the registry, which rebuilds the list this lend sits in.
    const auto stop = m_lends.at(index).stop;
    if (stop)
        stop();
}

} // namespace parvolan
