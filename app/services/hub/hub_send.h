#pragma once
// Sending files to another device through the hub: the devices files can go to, the send
// itself and the record of running sends that lets the transfer list stop one.

#include "app/core/fs/file_system_exception.h"
#include "app/services/hub/hub_types.h"
#include "app/services/peer/client/peer_send.h"

#include <QSet>
#include <QString>

#include <optional>

namespace parvolan {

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

// One send in progress: the name it is made under and the base names of its files.
struct HubSending {
    QString label;
    QSet<QString> names;
    bool stopped = false;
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

} // namespace parvolan
