#pragma once

#include "app/core/async/task.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// One connected device as the direct link sees it: what it announces, how much its transfers
// still have to move, its roads and its "/direct" requests.
class DirectPeer {
public:
    virtual ~DirectPeer() = default;
    // The same for every view of one device's client, so that pauses stay with the device.
    virtual const void* identity() const = 0;
    virtual bool closed() const = 0;
    virtual bool hasCableRoad() const = 0;
    virtual bool hasDirectRoad() const = 0;
    virtual bool announces(const QString& word) const = 0;
    virtual std::optional<QString> platform() const = 0;
    virtual std::optional<QString> deviceId() const = 0;
    // Bytes the device's running transfers still move, in all and towards this computer.
    virtual qint64 bytesLeft() const = 0;
    virtual qint64 pullBytesLeft() const = 0;
    // One "/direct" request with its action and fields, within `limit`.
    virtual Task<QJsonObject> direct(QString action, QJsonObject extra, std::chrono::milliseconds limit) = 0;
    virtual void useDirect(std::optional<QString> host) = 0;
    virtual void holdRoads(std::chrono::milliseconds limit) = 0;
    virtual void releaseRoads() = 0;
};

// The direct link's view of a peer client.
std::shared_ptr<DirectPeer> directPeerOf(std::shared_ptr<SecurePeerClient> client);
QList<std::shared_ptr<DirectPeer>> directPeersOf(const QList<std::shared_ptr<SecurePeerClient>>& clients);

} // namespace parvolan
