#pragma once

#include "app/core/async/task.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/client/peer_lanes.h"
#include "app/services/peer/common/inbox_failures.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

enum class PeerSendState { sending, done, stopped };

// One file being sent to another device; its identity is the pointer to it.
struct PeerSend {
    QString device; // the receiving device's shown name
    QString name;   // the file's base name
    qint64 total = 0;
    qint64 sent = 0;
    PeerSendState state = PeerSendState::sending;
    // Set on a file another device reads from this device's server: ends that read. A file
    // this device pushes is stopped through the send that pushes it instead.
    std::function<void()> stop;
};
using PeerSendPtr = std::shared_ptr<PeerSend>;

// The files this program is sending right now (and for a few seconds after each ends), for the
// transfer list. Every change assigns a new list and signals, also when only a count moved.
class PeerSends : public QObject {
    Q_OBJECT
public:
    explicit PeerSends(QObject* parent = nullptr);

    const QList<PeerSendPtr>& list() const { return m_list; }
    // Publishes the send (adds it at the end when new).
    void show(const PeerSendPtr& send);
    // Publishes the send's end; it leaves the list `linger()` later.
    void finish(const PeerSendPtr& send);

    static constexpr std::chrono::milliseconds kLinger{4'000};
    std::chrono::milliseconds linger() const { return m_linger; }
    // Tests that read the list after several sends ended keep them longer than a slow run takes.
    void setLinger(std::chrono::milliseconds linger) { m_linger = linger; }

signals:
    void changed();

private:
    QList<PeerSendPtr> m_list;
    std::chrono::milliseconds m_linger = kLinger;
};

// How a send runs; tests shorten the waits.
struct PeerSendOptions {
    std::chrono::milliseconds offerLimit{180'000};
    std::chrono::milliseconds answerLimit{120'000};
    std::chrono::milliseconds haltCheck{200};
    std::chrono::milliseconds progressGap{120};
    int attempts = 10;
    // The client the program holds now for the device that `broken` spoke to: the same one, a
    // new one once the device connected again (after its program restarted, say), a null one
    // while it is away, or nothing when waiting is pointless. Set, a send whose connection
    // broke waits up to `comeBack` for the device and goes on from what it holds.
    std::function<std::optional<std::shared_ptr<SecurePeerClient>>(const std::shared_ptr<SecurePeerClient>& broken)>
        deviceClient{};
    std::chrono::milliseconds comeBack{120'000};
    std::chrono::milliseconds comeBackPoll{500};
    // Where each file's send is shown while it moves; null: nowhere.
    PeerSends* sends = nullptr;
    // Upload lanes, when the other device offers them.
    LaneOptions lanes{};
};

// Offers `files` to the other device's inbox and streams each accepted one (three at a time,
// each resumed after a broken connection when the roads allow), reporting (sent, total).
// `stopped` is polled to end the send with "Sending stopped". Answers the files the other
// device saved, in the order offered.
Task<QStringList> sendFiles(std::shared_ptr<SecurePeerClient> client, QStringList files,
                            std::function<bool()> stopped, std::function<void(qint64, qint64)> onProgress,
                            QString device, PeerSendOptions options = {});

// Tells the other device that the part `id` is over, so it drops what it holds of it; a failure
// is logged, never thrown.
Task<void> endPart(std::shared_ptr<SecurePeerClient> client, QString id);

// Sends the file `file` of `size` bytes as the body of a POST to `path` with `query`, resumable:
// when the other device offers "roads" the request carries a part id, its offset and the size,
// and after a broken connection on a road that changed it asks how much arrived and goes on
// from there. `stopped` is polled to end it with "Sending stopped".
Task<void> sendResumable(std::shared_ptr<SecurePeerClient> client, QString path, QUrlQuery query, QString file,
                         qint64 size, std::function<bool()> stopped, std::function<void(qint64)> progress,
                         PeerSendOptions options);

// Runs `job` for each of `count` items, at most three at once; once a job has failed no new
// one starts, and the first failure is raised after every running job ended.
Task<void> inLanes(int count, std::function<Task<void>(int item, std::function<bool()> failed)> job);

} // namespace parvolan
