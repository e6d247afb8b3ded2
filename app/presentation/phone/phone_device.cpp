/*
 * Works out which phone pages a device can offer by looking up its fingerprint in the phone
 * context, again on each hub change or new fingerprint.
 */
#include "app/presentation/phone/phone_device.h"

#include "app/presentation/phone/phone_context.h"
#include "app/services/phone_link/notice_hub.h"

namespace parvolan {

PhoneDevice::PhoneDevice(QObject* parent)
    : QObject(parent)
    , m_hub(PhoneContext::current().hub) {
    if (m_hub)
        connect(m_hub, &NoticeHub::changed, this, &PhoneDevice::refresh);
}

void PhoneDevice::setFingerprint(const QString& fingerprint) {
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    refresh();
}

void PhoneDevice::refresh() {
    const PhoneContext& context = PhoneContext::current();
    // An unset lookup or an empty fingerprint counts as not connected.
    const std::optional<PhoneLinkOf> link =
        context.linkOf && !m_fingerprint.isEmpty() ? context.linkOf(m_fingerprint) : std::nullopt;
    const QString key = link ? link->key : QString();
    const bool notices = link && m_hub;
    // A computer never counts as a phone, even with a remote.
    const bool phone = link && !link->computer && context.remoteOf(link->key).has_value();
    // Stays silent when all three results are unchanged.
    if (key == m_linkKey && notices == m_notices && phone == m_phone)
        return;
    m_linkKey = key;
    m_notices = notices;
    m_phone = phone;
    emit changed();
}

} // namespace parvolan
