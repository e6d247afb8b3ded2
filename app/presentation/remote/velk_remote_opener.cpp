/*
 * Passes the device service's openWanted on as this object's own signal, and stays silent when the
 * context has no such service.
 */
#include "app/presentation/remote/velk_remote_opener.h"

#include "app/presentation/remote/remote_context.h"
#include "app/services/remote_files/remote_devices.h"

namespace parvolan {

VelkRemoteOpener::VelkRemoteOpener(QObject* parent)
    : QObject(parent)
    , m_devices(RemoteContext::current().remoteDevices) {
    if (m_devices)
        connect(m_devices, &RemoteDevices::openWanted, this, &VelkRemoteOpener::openWanted);
}

} // namespace parvolan
