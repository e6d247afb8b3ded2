#pragma once

#include "host/link_notification.h"
#include "host/native_registry.h"
#include "host/phone_wifi.h"
#include "host/sharing_notification.h"
#include "host/system_facts.h"
#include "toolkit/method_channel.h"

#include <memory>

namespace parvolan {

class VelkAwake;

// The host's answer on "parvolan_background_service": this computer's storage, name and
// battery, its network, the local-network and Wi-Fi-name permissions (Linux asks for neither),
// whether joining a phone's Wi-Fi keeps the internet, and the keep-awake reasons of browser
// sharing, linked devices and the nearby service. While devices are linked, `link` (when given)
// shows the desktop notification that says so; while browser sharing runs, `sharing` (when
// given) shows the one that says where browsers open it.
class HostInfo : public NativeFeature {
public:
    // Without `direct`, joining a phone's Wi-Fi is not offered.
    HostInfo(toolkit::BinaryMessenger& messenger, VelkAwake& awake, SystemFacts facts = SystemFacts(),
             std::shared_ptr<PhoneWifi> direct = {}, std::shared_ptr<LinkNotification> link = {},
             std::shared_ptr<SharingNotification> sharing = {});
    ~HostInfo() override;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

private:
    void directJoin(const QVariantMap& arguments, const toolkit::MethodResult& result);
    void directLeave(const QVariantMap& arguments, const toolkit::MethodResult& result);

    toolkit::MethodChannel m_channel;
    VelkAwake& m_awake;
    SystemFacts m_facts;
    std::shared_ptr<PhoneWifi> m_direct;
    std::shared_ptr<LinkNotification> m_link;
    std::shared_ptr<SharingNotification> m_sharing;
    std::shared_ptr<HostInfo*> m_self;
};

} // namespace parvolan
