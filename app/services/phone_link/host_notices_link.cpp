/*
 * Passes calls to the host's notice channel and re-emits its events as this object's own signal.
 * Each call first tries to have the event subscription in place, then awaits the host's answer.
 */
#include "app/services/phone_link/host_notices_link.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "toolkit/event_channel.h"

namespace parvolan {

namespace {
const QString kHostNoticesTag = QStringLiteral("HostNoticesLink");
}

HostNoticesLink::HostNoticesLink(QObject* parent) : LinkIO(parent) {}

// Defined here, where the subscription's type is complete: the header only forward-declares it,
// and `unique_ptr` needs the full type to delete it.
HostNoticesLink::~HostNoticesLink() = default;

void HostNoticesLink::listen() {
    toolkit::BinaryMessenger* const host = PlatformChannels::messenger();
    // Later calls keep the one subscription; without a messenger nothing is set up, and the next
    // call tries again.
    if (m_subscription || !host)
        return;
    m_subscription = toolkit::EventChannel(*host, kEvents).listen();
    connect(m_subscription.get(), &toolkit::EventSubscription::event, this, [this](const QVariant& event) {
        // Events that are not maps are dropped.
        if (event.typeId() == QMetaType::QVariantMap)
            emit this->event(event.toMap());
    });
    connect(m_subscription.get(), &toolkit::EventSubscription::error, this,
            [](const toolkit::PlatformError& error) {
                LoggingService::debug(QStringLiteral("No notices of this computer: %1 %2").arg(error.code, error.message),
                                      kHostNoticesTag);
            });
}

Task<QVariant> HostNoticesLink::call(QString method, QVariantMap arguments) {
    listen();
    const toolkit::MethodChannel channel = PlatformChannels::method(kChannel);
    const QVariant packed = arguments;
    try {
        QVariant answer = co_await channel.call(method, packed);
        co_return answer;
    } catch (const toolkit::MissingPluginException&) {
        co_return QVariant();
    }
}

} // namespace parvolan
