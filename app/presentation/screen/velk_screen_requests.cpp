#include "app/presentation/screen/velk_screen_requests.h"

#include "app/presentation/screen/screen_context.h"
#include "app/services/picture_sharing/remote_control_setting.h"
#include "app/services/picture_sharing/velk_camera.h"

namespace parvolan {

VelkScreenRequests::VelkScreenRequests(QObject* parent)
    : VelkScreenRequests(ScreenContext::current().requests, ScreenContext::current().remoteControl,
                         ScreenContext::current().engine, parent) {}

VelkScreenRequests::VelkScreenRequests(ScreenPageRequests* requests, RemoteControlSetting* control, VelkCamera* engine,
                                       QObject* parent)
    : QObject(parent), m_engine(engine) {
    if (requests)
        connect(requests, &ScreenPageRequests::opened, this, &VelkScreenRequests::openRequested);
    if (control)
        connect(control, &RemoteControlSetting::shownAsked, this, &VelkScreenRequests::controlsAsked);
}

bool VelkScreenRequests::isComputer(const QString& device) const {
    if (!m_engine)
        return false;
    if (const CameraWatch* watch = m_engine->watching(device); watch && watch->info.device)
        return watch->info.device->kind == QLatin1String("computer");
    for (const AudioPeer& peer : m_engine->devices())
        if (peer.id == device)
            return peer.kind == QLatin1String("computer");
    return false;
}

VelkRemoteControl::VelkRemoteControl(QObject* parent) : VelkRemoteControl(ScreenContext::current().remoteControl, parent) {}

VelkRemoteControl::VelkRemoteControl(RemoteControlSetting* control, QObject* parent) : QObject(parent), m_control(control) {
    if (m_control)
        connect(m_control, &RemoteControlSetting::changed, this, &VelkRemoteControl::changed);
}

bool VelkRemoteControl::on() const { return m_control && m_control->on(); }

void VelkRemoteControl::setOn(bool on) {
    if (m_control)
        m_control->setOn(on);
}

bool VelkRemoteControl::available() const { return !m_control.isNull(); }

QString VelkRemoteControl::label() const { return RemoteControlSetting::kLabel; }

} // namespace parvolan
