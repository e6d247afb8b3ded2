#pragma once

// Copies files of this computer, picked in a browser, to another device paired with it: into a
// folder of that device this computer may write to, or into its Received folder as an ordinary
// send. The browser sees opaque target ids, starts a job, polls it and may stop it; the jobs run
// here, one file after another, and show in the transfer list.

#include "app/core/async/task.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/hub/hub_types.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan {

class DeviceHub;
class SecurePeerClient;
class TransferCenter;

enum class WebPeerCopyMode { folder, received };
enum class WebPeerCopyState { asking, copying, done, partial, stopped, declined, unanswered, failed };

// A device files can be copied to; made afresh on every call.
struct WebPeerTarget {
    QString id; // SHA-256 of the salt and the device's key: stable while the server runs
    ConnectedDevice device;
    WebPeerCopyMode mode = WebPeerCopyMode::received;
    QJsonObject toJson() const;
};

struct WebPeerCopyFile {
    QString path;
    qint64 size = 0;
};

struct WebPeerCopyJob {
    QString id;
    QString owner;
    QString deviceName;
    ConnectedDevice device;
    VelkDeviceKind kind = VelkDeviceKind::phone;
    WebPeerCopyMode mode = WebPeerCopyMode::received;
    std::optional<QString> folder;
    QList<WebPeerCopyFile> files;
    WebPeerCopyState state = WebPeerCopyState::asking;
    QString message;
    QString current;
    bool stopping = false;
    int copied = 0;
    int skipped = 0;
    int failed = 0;
    qint64 bytes = 0;
    qint64 total = 0;
    std::optional<qint64> endedAtMs;

    bool running() const { return state == WebPeerCopyState::asking || state == WebPeerCopyState::copying; }
    QJsonObject toJson() const;
};

// A refusal the browser sees with its status.
class WebPeerCopyException : public std::runtime_error {
public:
    WebPeerCopyException(int status, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
        , m_message(message) {}
    int status() const { return m_status; }
    const QString& message() const { return m_message; }

private:
    int m_status;
    QString m_message;
};

struct WebPeerCopyOptions {
    // Milliseconds of a monotonic clock; empty: the system's.
    std::function<qint64()> nowMs;
    // Where each file copied into a folder is listed; null: nowhere.
    TransferCenter* transfers = nullptr;
    // Sends files to a device's Received folder, as DeviceSends::send does; empty: the device
    // sends given with the hub.
    std::function<Task<void>(SendTarget, QStringList, std::function<bool()>, std::function<void(qint64, qint64)>)>
        sendReceived;
};

class WebPeerCopy {
public:
    static constexpr int kFileLimit = 500;
    static constexpr int kRunningLimit = 4;
    static constexpr int kRunningPerOwner = 2;
    static constexpr qint64 kOldDeviceFileLimit = 2'147'483'648;

    WebPeerCopy(DeviceHub& hub, DeviceSends& sends, WebPeerCopyOptions options = {});
    ~WebPeerCopy();

    QList<WebPeerTarget> targets() const;
    Task<QJsonObject> folders(QString deviceId, QString path);
    // Checks and starts a job; throws WebPeerCopyException.
    Task<std::shared_ptr<const WebPeerCopyJob>> start(QString deviceId, std::optional<QString> folder, QString owner,
                                                      QStringList files);
    std::shared_ptr<const WebPeerCopyJob> job(const QString& id, const QString& owner);
    std::shared_ptr<const WebPeerCopyJob> stop(const QString& id, const QString& owner);
    void stopAll();
    void stopOwnedBy(const QSet<QString>& owners);

    static bool canAddTo(const SecurePeerClient& client, const QString& folder);
    static std::optional<QString> remoteFolder(const QString& text);
    static QString problemText(std::exception_ptr error, const QString& deviceName);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
