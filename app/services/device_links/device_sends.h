#pragma once
// Sending files to another device over the hub's links: the devices files can go to, the send
// itself and the record of running sends that lets the transfer list stop one.

#include "app/core/async/task.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/hub/hub_types.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "app/services/peer/client/peer_send.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class DeviceHub;
struct DeviceSendsState;

enum class VelkDeviceKind { phone, computer };
VelkDeviceKind deviceKindOf(const std::optional<QString>& platform);

// One device files could go to: connected, or only heard nearby.
struct SendTarget {
    QString id;
    QString name;
    VelkDeviceKind kind = VelkDeviceKind::phone;
    bool connected = false;
    bool canReceive = false;
    std::optional<ConnectedDevice> device;
    std::optional<NearbyTarget> nearby;
};

class SendNotConnected : public FileSystemException {
public:
    SendNotConnected()
        : FileSystemException(QStringLiteral("Connect to this device first")) {}
};

class SendStopped : public FileSystemException {
public:
    SendStopped()
        : FileSystemException(QStringLiteral("Sending stopped")) {}
};

class SendUnanswered : public FileSystemException {
public:
    SendUnanswered()
        : FileSystemException(QStringLiteral("The other device did not answer")) {}
};

class SendPartial : public FileSystemException {
public:
    SendPartial(int saved, int offered)
        : FileSystemException(QStringLiteral("Only some of the files were sent"))
        , m_saved(saved)
        , m_offered(offered) {}
    int saved() const { return m_saved; }
    int offered() const { return m_offered; }

private:
    int m_saved;
    int m_offered;
};

// Sends files to the devices the hub links this one with: pushed to the inbox of a device this
// one connected to, or offered here for a device that only joined this one to fetch.
//
// Its work keeps a shared state, not this object, and reaches the hub only while it lives:
// dropping either while a send runs is safe.
class DeviceSends {
public:
    explicit DeviceSends(DeviceHub& hub, PeerSendOptions options = {});
    ~DeviceSends();

    // The devices files could go to: every connected one, then those only heard nearby.
    QList<SendTarget> sendTargets() const;
    // Sends files to a connected device; fails with the sentence the user sees ("Connect to
    // this device first", "Sending stopped", …). `onProgress` gets (sent, total).
    Task<void> send(SendTarget target, QStringList paths, std::function<bool()> cancelled = {},
                    std::function<void(qint64, qint64)> onProgress = {});
    // Whether the send can be stopped: one of this device's running sends, or a file another
    // device reads from this device's server.
    bool canStopSend(const PeerSend& send) const;
    // Marks the matching send stopped (or ends the read another device runs); false when
    // there is none.
    bool stopSend(const PeerSend& send);
    // How many sends move files now.
    qsizetype running() const;

private:
    std::shared_ptr<DeviceSendsState> m_state;
};

} // namespace parvolan
