#pragma once

#include "app/services/phone_link/notice_hub.h"

#include <memory>

namespace parvolan {

namespace toolkit {
class EventSubscription;
}

// This computer's own notifications as the host reads them: its answers on "parvolan/notices"
// and its events on "parvolan/notices/events". The events are listened to from the first call
// on, which the hub makes once it follows the events, so none is missed between the two.
class HostNoticesLink final : public LinkIO {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("parvolan/notices");
    static inline const QString kEvents = QStringLiteral("parvolan/notices/events");

    explicit HostNoticesLink(QObject* parent = nullptr);
    ~HostNoticesLink() override;

    // Nothing when the host has no such feature; any other failure of the host's is thrown.
    Task<QVariant> call(QString method, QVariantMap arguments) override;

private:
    void listen();

    std::unique_ptr<toolkit::EventSubscription> m_subscription;
};

} // namespace parvolan
